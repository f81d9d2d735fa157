# `make run` builds and starts the application; `make test` builds and runs every test;
# `make dev` runs the web dev server and a development build of the host together.
BUILD_DIR ?= build
DEV_BUILD_DIR ?= build-dev
JOBS ?= $(shell nproc)
# A compiler warning fails the build (-Werror); `make WARNINGS_AS_ERRORS=OFF ...` to look past one.
WARNINGS_AS_ERRORS ?= ON

.PHONY: all setup configure build run test dev clean

all: build

setup:
	bash scripts/setup

configure: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja -DPELMAR_WARNINGS_AS_ERRORS=$(WARNINGS_AS_ERRORS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/pelmar-pos

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# A build of its own, made with PELMAR_DEV_SERVER=ON: its window opens the page from the dev server
# on 127.0.0.1:1420, so page edits show without rebuilding the host. The dev server stops when the
# host ends.
dev: setup
	cmake -S . -B $(DEV_BUILD_DIR) -G Ninja -DPELMAR_DEV_SERVER=ON
	cmake --build $(DEV_BUILD_DIR) -j $(JOBS) --target pelmar-pos
	bash scripts/dev ./$(DEV_BUILD_DIR)/pelmar-pos

clean:
	rm -rf $(BUILD_DIR) $(DEV_BUILD_DIR)
