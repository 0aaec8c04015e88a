import { Toaster as Sonner } from "sonner";

// The one toast host of the page: top-right, three at a time, 4 s each, always in the light style.
export function Toaster() {
  return <Sonner position="top-right" visibleToasts={3} duration={4000} theme="light" />;
}
