import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ThemeMenu } from "./ThemeMenu";
import { ThemeProvider } from "./theme/ThemeProvider";
import { Menubar } from "./ui/menubar";
import { installColorSchemeQuery, type FakeColorScheme } from "./testing/colorSchemeQuery";

function renderMenu() {
  return render(
    <ThemeProvider>
      <Menubar>
        <ThemeMenu />
      </Menubar>
    </ThemeProvider>,
  );
}

async function choose(label: string) {
  const user = userEvent.setup();
  await user.click(screen.getByRole("menuitem", { name: "Theme" }));
  await user.click(await screen.findByRole("menuitemradio", { name: label }));
}

const root = document.documentElement;

describe("theme choice", () => {
  let scheme: FakeColorScheme;

  beforeEach(() => {
    localStorage.clear();
    root.className = "";
    root.style.colorScheme = "";
    scheme = installColorSchemeQuery(false);
  });
  afterEach(() => {
    cleanup();
    scheme.restore();
  });

  it("applies the chosen theme to the root element and keeps it for the next page load", async () => {
    const first = renderMenu();
    await choose("Dark");
    expect(localStorage.getItem("theme")).toBe("dark");
    expect(root).toHaveClass("dark");
    expect(root).not.toHaveClass("light");
    expect(root.style.colorScheme).toBe("dark");
    first.unmount();

    root.className = "";
    renderMenu();
    expect(root).toHaveClass("dark");
    await userEvent.setup().click(screen.getByRole("menuitem", { name: "Theme" }));
    expect(await screen.findByRole("menuitemradio", { name: "Dark" })).toHaveAttribute("aria-checked", "true");
    expect(screen.getByRole("menuitemradio", { name: "System" })).toHaveAttribute("aria-checked", "false");

    await userEvent.setup().click(screen.getByRole("menuitemradio", { name: "Light" }));
    expect(localStorage.getItem("theme")).toBe("light");
    expect(root).toHaveClass("light");
    expect(root).not.toHaveClass("dark");
    expect(root.style.colorScheme).toBe("light");
  });

  it("follows the operating system while the choice is system, and stops following it otherwise", async () => {
    scheme.setDark(true);
    renderMenu();
    expect(root).toHaveClass("dark");

    act(() => scheme.setDark(false));
    expect(root).toHaveClass("light");
    expect(root).not.toHaveClass("dark");
    expect(root.style.colorScheme).toBe("light");

    await choose("Light");
    act(() => scheme.setDark(true));
    expect(root).toHaveClass("light");

    await choose("System");
    expect(localStorage.getItem("theme")).toBe("system");
    expect(root).toHaveClass("dark");
  });

  it("falls back to system when storage holds something else", () => {
    localStorage.setItem("theme", "sepia");
    scheme.setDark(true);
    renderMenu();
    expect(root).toHaveClass("dark");
  });
});
