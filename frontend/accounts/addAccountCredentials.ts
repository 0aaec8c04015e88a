import { atom } from "jotai";
import { emptyCredentials, type Credentials } from "./CredentialsForm";

// What the add-account form holds. It outlives the form (which unmounts with its tab) and
// lives as long as the main screen: AccountSwitcher, mounted exactly that long, clears it.
export const addAccountCredentials = atom<Credentials>(emptyCredentials);
