import * as Dialog from "@radix-ui/react-dialog";
import { House, RotateCw } from "lucide-react";
import { useEffect, useState, type MouseEvent } from "react";
import logo from "../assets/logo2.png";
import { getName, getVersion } from "../framework/app";
import { arch } from "../framework/os";
import { open } from "../framework/shell";
import { DialogBox } from "./DialogBox";
import { Button } from "./ui/button";

// Release notes sit at one fixed path for every version.
const RELEASE_NOTES_PATH = "/release/v0.1.0";

const productSite = (): string => import.meta.env.VITE_PRODUCT_SITE_URL;

// Hands the address to the default browser instead of letting the web view follow the link.
function openInBrowser(address: string) {
  return (event: MouseEvent) => {
    event.preventDefault();
    open(address).catch((error: unknown) => console.error("opening", address, "failed:", error));
  };
}

// The About box's content. It lives inside the menubar's non-modal dialog root, so opening it redraws
// only Radix's parts, not this component.
export function AboutDialog() {
  const [name, setName] = useState("");
  const [version, setVersion] = useState("");
  const [architecture, setArchitecture] = useState("");
  const [message, setMessage] = useState("");

  // Asked again after every draw of this component rather than once: the answers are local and cheap,
  // and an answer equal to the shown text draws nothing, so this settles. Failures leave the text as is.
  useEffect(() => {
    const keep = () => undefined;
    getName().then(setName, keep);
    getVersion().then(setVersion, keep);
    arch().then(setArchitecture, keep);
  });

  const site = productSite();
  const releaseNotes = site + RELEASE_NOTES_PATH;

  return (
    <DialogBox className="overflow-hidden">
      <div className="flex flex-col items-center gap-2">
        {/* The glow is a shadow of the round badge: WebKit clips a filter's blur to the image's own box. */}
        <div className="rounded-full bg-background p-1.5 transition-shadow duration-1000 hover:shadow-[0_0_10px_rgba(0,10,50,0.5)]">
          <img src={logo} alt="logo" className="h-10 w-auto" />
        </div>
        <Dialog.Title className="text-center text-lg font-semibold">
          {"Quillsafe Desktop Client (" + name + ")"}
        </Dialog.Title>
        <div className="text-center">
          <span className="font-mono text-sm font-medium">{"Version " + version + " (" + architecture + ")"}</span>{" "}
          <span className="font-sans text-sm text-gray-500">
            (
            <a href={releaseNotes} onClick={openInBrowser(releaseNotes)} className="cursor-pointer text-blue-500">
              release notes
            </a>
            )
          </span>
        </div>
        <Dialog.Description className="text-sm text-foreground">Quillsafe Desktop Client.</Dialog.Description>
        <p className="min-h-5 text-sm text-gray-500" data-testid="about-message">
          {message}
        </p>
      </div>

      <div className="flex items-center justify-between border-t pt-4 text-slate-500">
        <a href={site} onClick={openInBrowser(site)} aria-label="Product site" className="cursor-pointer hover:text-slate-400">
          <House className="h-5 w-5" aria-hidden />
        </a>
        <div className="flex items-center gap-2">
          <Button variant="outline" className="h-7 gap-1.5 px-3" onClick={() => setMessage("You have the latest version.")}>
            <RotateCw className="h-4 w-4" aria-hidden /> Check for Updates
          </Button>
          <Dialog.Close asChild>
            <Button variant="ghost" className="h-7 px-3">
              Close
            </Button>
          </Dialog.Close>
        </div>
      </div>
    </DialogBox>
  );
}
