// The connection string lives with the page's other compiled-in constants.
export { databaseUrl } from "../../shell/constants";
