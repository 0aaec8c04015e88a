import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

// Joins class names, skipping the empty ones, and lets a later utility win over an earlier one of
// the same kind: a component's default size or padding gives way to the classes its caller adds.
export function cn(...classes: ClassValue[]): string {
  return twMerge(clsx(classes));
}
