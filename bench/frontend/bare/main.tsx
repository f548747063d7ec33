// The baseline: a bare React 19 page, built by the same Vite.
import { createRoot } from "react-dom/client";

createRoot(document.getElementById("root")!).render(<h1 data-testid="bare">ZintRover Studio</h1>);
