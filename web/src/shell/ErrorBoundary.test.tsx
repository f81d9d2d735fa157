import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ErrorBoundary } from './ErrorBoundary';

function Broken(): never {
  throw new Error('render failed');
}

describe('ErrorBoundary', () => {
  it('renders its children while they work', () => {
    render(
      <ErrorBoundary>
        <p>Caja abierta</p>
      </ErrorBoundary>,
    );
    expect(screen.getByText('Caja abierta')).toBeInTheDocument();
  });

  it('shows a notice instead of a blank page when a child throws', () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('alert')).toHaveTextContent('Algo salió mal');
    expect(screen.getByRole('button', { name: 'Recargar' })).toBeInTheDocument();
    expect(logged).toHaveBeenCalled();
  });
});
