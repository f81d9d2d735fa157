# `make run` builds and starts the application; `make test` builds and runs every test;
# `make dev` runs the web dev server and a development build of the host together.
BUILD_DIR ?= build
DEV_BUILD_DIR ?= build-dev
# The sanitizer builds `make test` makes beside the main one (test-only; see cmake/sanitize.cmake).
SANITIZE_BUILD_DIR ?= build-sanitize
TSAN_BUILD_DIR ?= build-tsan
JOBS ?= $(shell nproc)
# A compiler warning fails the build (-Werror); `make WARNINGS_AS_ERRORS=OFF ...` to look past one.
WARNINGS_AS_ERRORS ?= ON

.PHONY: all setup configure build run test sanitize-build main-tests sanitizer-builds dev clean

all: build

setup:
	bash scripts/setup

configure: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja -DPELMAR_WARNINGS_AS_ERRORS=$(WARNINGS_AS_ERRORS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/pelmar-pos

# The sanitizer builds embed the dist/ that the main build makes, so they come after it.
sanitize-build: build
	$(MAKE) --no-print-directory sanitizer-builds

# Every test of the main build, with the sanitizer builds made meanwhile at a lower priority (the
# main tests leave most cores idle; each one's output is shown when it ends); then the unit and
# system tests under AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded ones under
# ThreadSanitizer.
test: build
	$(MAKE) --no-print-directory -j2 --output-sync=target main-tests sanitizer-builds
	ctest --test-dir $(SANITIZE_BUILD_DIR) -L 'unit|system' --output-on-failure -j $(JOBS)
	ctest --test-dir $(TSAN_BUILD_DIR) -L 'unit|system' --output-on-failure -j $(JOBS)

# The two halves of `test`; both expect `build` to have run.
main-tests:
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

sanitizer-builds:
	cmake -S . -B $(SANITIZE_BUILD_DIR) -G Ninja -DPELMAR_SANITIZE=address,undefined
	nice -n 10 cmake --build $(SANITIZE_BUILD_DIR) -j $(JOBS)
	cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DPELMAR_SANITIZE=thread
	nice -n 10 cmake --build $(TSAN_BUILD_DIR) -j $(JOBS)

# A build of its own, made with PELMAR_DEV_SERVER=ON: its window opens the page from the dev server
# on 127.0.0.1:1420, so page edits show without rebuilding the host. The dev server stops when the
# host ends.
dev: setup
	cmake -S . -B $(DEV_BUILD_DIR) -G Ninja -DPELMAR_DEV_SERVER=ON
	cmake --build $(DEV_BUILD_DIR) -j $(JOBS) --target pelmar-pos
	bash scripts/dev ./$(DEV_BUILD_DIR)/pelmar-pos

clean:
	rm -rf $(BUILD_DIR) $(DEV_BUILD_DIR) $(SANITIZE_BUILD_DIR) $(TSAN_BUILD_DIR)
