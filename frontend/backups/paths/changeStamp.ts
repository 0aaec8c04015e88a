// One state of a file, as stored in `checksum`: the modification time in the engine's
// default date text (to the second, local zone) and the size. Stamps are compared with
// `sameFileState`, never as text: the text changes with the zone.
export type ChangeStamp = string;

export const changeStamp = ({ modifiedAt, size }: { modifiedAt: Date; size: number }): ChangeStamp =>
  `${modifiedAt.toString()}-${size}`;

const months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// The default date text: "Tue Mar 05 2024 14:03:09 GMT-0500 (Eastern Standard Time)".
const dateText = /^[A-Z][a-z]{2} ([A-Z][a-z]{2}) (\d{2}) (\d{4}) (\d{2}):(\d{2}):(\d{2}) GMT([+-])(\d{2})(\d{2})(?: \(.*\))?$/;

// The instant (seconds since 1970) and the size a stamp names, or null for other text.
// The size follows the last hyphen: the date text may hold hyphens of its own.
function stampParts(stamp: string): { seconds: number; size: string } | null {
  const cut = stamp.lastIndexOf("-");
  const size = stamp.slice(cut + 1);
  const date = dateText.exec(stamp.slice(0, cut));
  const month = date ? months.indexOf(date[1]) : -1;
  if (cut < 0 || !date || month < 0 || !/^\d+$/.test(size)) return null;
  const [day, year, hours, minutes, seconds, , offsetHours, offsetMinutes] = date.slice(2).map(Number);
  const wallClock = Date.UTC(year, month, day, hours, minutes, seconds) / 1000;
  const offset = (offsetHours * 60 + offsetMinutes) * 60 * (date[7] === "+" ? 1 : -1);
  return { seconds: wallClock - offset, size };
}

// Whether two stored stamps name the same state of a file: the same instant, to the
// second, and the same size, in whatever zone each was written (a laptop travels, and
// its files must not all look changed). The column's other texts ("0-0", "", "folder")
// match only themselves.
export function sameFileState(a: string | null, b: string | null): boolean {
  if (a === b) return true;
  const [one, other] = [a, b].map((stamp) => (stamp === null ? null : stampParts(stamp)));
  return one !== null && other !== null && one.seconds === other.seconds && one.size === other.size;
}
