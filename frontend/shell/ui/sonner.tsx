import { Toaster as Sonner } from "sonner";

// The one toast host of the page: top-right, three at a time, 4 s each, always in the light style.
// Toasts take the page's own font; the library's style sheet would give them a system font stack.
export function Toaster() {
  return (
    <Sonner position="top-right" visibleToasts={3} duration={4000} theme="light" toastOptions={{ className: "font-sans" }} />
  );
}
