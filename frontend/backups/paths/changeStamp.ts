// One state of a file, as stored in `checksum`: the modification time in the engine's
// default date text (to the second, local zone) and the size. Equal stamps mean the
// file has not changed.
export type ChangeStamp = string;

export const changeStamp = ({ modifiedAt, size }: { modifiedAt: Date; size: number }): ChangeStamp =>
  `${modifiedAt.toString()}-${size}`;
