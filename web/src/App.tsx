import { usePrinters } from './printing';
import { ReceiptDialog } from './receipts/ReceiptDialog';

export function App() {
  const thermalPrint = usePrinters();
  return (
    <div className="app">
      <header className="top-bar">
        <h1>Pelmar POS</h1>
      </header>
      <main className="app-content">
        <ReceiptDialog thermalPrint={thermalPrint} />
      </main>
    </div>
  );
}
