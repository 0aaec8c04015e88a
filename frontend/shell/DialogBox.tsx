import type { ComponentPropsWithoutRef } from "react";
import { DialogContent } from "./ui/dialog";

// The centred box of the shell's dialogs. Inside a modal root it lays a blurred veil
// in the page colour over the window.
export function DialogBox(props: ComponentPropsWithoutRef<typeof DialogContent>) {
  return <DialogContent overlayClassName="bg-background/80 backdrop-blur-sm" {...props} />;
}
