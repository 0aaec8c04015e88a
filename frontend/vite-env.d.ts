/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_API_BASE_URL: string;
  readonly VITE_SIGN_IN_PAGE_URL: string;
  readonly VITE_WEBDAV_FILES_ROOT: string;
  readonly VITE_PRODUCT_SITE_URL: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
