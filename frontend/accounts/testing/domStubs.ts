import { vi } from "vitest";

// jsdom lays nothing out and loads no images. The account list needs a ResizeObserver and
// scrollIntoView; avatar pictures show only once the browser says they loaded.
export function stubListLayout() {
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  Element.prototype.scrollIntoView = () => undefined;
}

export function stubImagesLoaded() {
  vi.spyOn(HTMLImageElement.prototype, "complete", "get").mockReturnValue(true);
  vi.spyOn(HTMLImageElement.prototype, "naturalWidth", "get").mockReturnValue(32);
}
