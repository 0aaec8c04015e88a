import { cleanup, render } from "@testing-library/react";
import { createStore, Provider } from "jotai";
import { SWRConfig, useSWRConfig, type ScopedMutator } from "swr";
import { setTransport, type Transport } from "../../framework/transport";
import { AppRoot } from "../AppRoot";
import { installColorSchemeQuery } from "./colorSchemeQuery";
import { fakeHost, settingsHandlers, type FakeHost } from "./fakeHost";

type Handlers = Parameters<typeof fakeHost>[0];

const aliceRecord = {
  loginName: "alice",
  login: "alice",
  access_token: "token-a",
  avatar: "",
  display_name: "Alice",
};

// A settings file with "alice" signed in.
export const signedInSettings = (): Record<string, unknown> => ({
  currentUser: "alice",
  accounts: JSON.stringify(["alice"]),
  alice: { ...aliceRecord },
});

const hostBasics: Handlers = {
  "page:app|name": () => "QuillsafeDrive",
  "page:os|platform": () => "linux",
  "page:window|minimize": () => null,
  // The main window's Settings dialog reads the start-at-login entry when it mounts.
  "plugin:autostart|is_enabled": () => false,
};

export interface RenderedPage {
  store: ReturnType<typeof createStore>;
  // Reads a cache key again, as the account screens do after changing the store.
  revalidate(key: string): Promise<unknown>;
  unmount(): void;
}

function CacheHandle({ onMutator }: { onMutator: (mutate: ScopedMutator) => void }) {
  onMutator(useSWRConfig().mutate);
  return null;
}

export interface RenderedApp extends RenderedPage {
  host: FakeHost;
}

// The whole page over a fake host, with its own atom store and cache so nothing carries over between tests.
export function renderApp(settings: Record<string, unknown>, handlers: Handlers = {}): RenderedApp {
  const host = fakeHost({ ...hostBasics, ...settingsHandlers(settings), ...handlers });
  return { host, ...renderPage(host.transport) };
}

// The whole page over the given channel.
export function renderPage(transport: Transport): RenderedPage {
  setTransport(transport);
  const scheme = installColorSchemeQuery(false);
  const store = createStore();
  let mutate: ScopedMutator | undefined;
  const view = render(
    <Provider store={store}>
      <SWRConfig value={{ provider: () => new Map() }}>
        <AppRoot />
        <CacheHandle onMutator={(m) => (mutate = m)} />
      </SWRConfig>
    </Provider>,
  );
  return {
    store,
    revalidate: (key) => mutate!(key),
    unmount() {
      view.unmount();
      cleanup();
      scheme.restore();
      setTransport(null);
    },
  };
}
