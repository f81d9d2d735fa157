/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

// The build lands in the repository root's dist/, which the desktop host embeds as its page.
// The host serves the page under a strict content security policy (script files only, no inline
// script), so the entry document must not get an inline module-preload polyfill.
export default defineConfig({
  base: '/',
  oxc: {
    jsx: { runtime: 'automatic' },
  },
  // `make dev`: the development build of the host opens the page from this server. It listens
  // on the loopback interface only and fails instead of moving to another port, since the host
  // is built for this one address.
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
  },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['./src/test/setup.ts'],
    restoreMocks: true,
  },
});
