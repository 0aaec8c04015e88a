// Path helpers of the backup engine: remote forms, filters, change stamps, metadata and listings.
export * from "./remoteForm";
export * from "./filters";
export * from "./changeStamp";
export * from "./itemMeta";
export * from "./listFiles";
export { usePathHelpers, type PathHelpers } from "./usePathHelpers";
