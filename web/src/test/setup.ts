import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  const w = window as unknown as Record<string, unknown>;
  for (const key of Object.keys(w)) {
    if (key.startsWith('pelmar') || key.startsWith('__PELMAR') || /^_\d+$/.test(key)) delete w[key];
  }
});
