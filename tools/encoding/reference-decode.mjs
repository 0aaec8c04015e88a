// An independent decoder for the C++ tests and the benchmark to compare with:
// @exodus/bytes, a TextDecoder implementation with index tables of its own
// that passes the Encoding Standard's web-platform tests.
//
//   node reference-decode.mjs labels
//       prints {"label": "encoding name", ...} for every label it knows
//   node reference-decode.mjs decode <in> <out>
//       <in> holds batches: u8 mode, u8 label length, the label, u32 count,
//       then count times u32 length and the bytes (integers little-endian).
//       Mode 0 decodes with the label's decoder and no byte-order-mark
//       handling; mode 1 decodes a response body (a byte-order mark wins over
//       the label, an unknown label means UTF-8). <out> gets, for every body,
//       u32 length and the text as UTF-8.
//   node reference-decode.mjs bench <label> <file> <rounds>
//       prints the best time of decoding the file, in seconds, and the length
//       of the text in UTF-8
import { readFileSync, writeFileSync } from 'node:fs'
import { TextDecoder, labelToName, legacyHookDecode, normalizeEncoding } from '@exodus/bytes/encoding.js'
// Its label table is not exported; read by path from the pinned version.
import labels from './node_modules/@exodus/bytes/fallback/encoding.labels.js'

const [command, ...args] = process.argv.slice(2)

if (command === 'labels') {
  const table = {}
  for (const [name, aliases] of Object.entries(labels))
    for (const label of [name, ...aliases]) table[label] = labelToName(label)
  process.stdout.write(JSON.stringify(table))
} else if (command === 'decode') {
  const input = readFileSync(args[0])
  const view = new DataView(input.buffer, input.byteOffset, input.byteLength)
  const output = []
  let pos = 0
  while (pos < input.length) {
    const mode = input[pos]
    const label = input.toString('latin1', pos + 2, pos + 2 + input[pos + 1])
    pos += 2 + input[pos + 1]
    const count = view.getUint32(pos, true)
    pos += 4
    const decoder = mode === 0 ? new TextDecoder(label, { ignoreBOM: true }) : null
    const fallback = normalizeEncoding(label) ?? 'utf-8'
    for (let i = 0; i < count; i++) {
      const length = view.getUint32(pos, true)
      const body = input.subarray(pos + 4, pos + 4 + length)
      pos += 4 + length
      const text = Buffer.from(decoder ? decoder.decode(body) : legacyHookDecode(body, fallback), 'utf8')
      const header = Buffer.alloc(4)
      header.writeUInt32LE(text.length)
      output.push(header, text)
    }
  }
  writeFileSync(args[1], Buffer.concat(output))
} else if (command === 'bench') {
  const [label, file, rounds] = args
  const body = new Uint8Array(readFileSync(file))
  const decoder = new TextDecoder(label, { ignoreBOM: true })
  let best = Infinity
  let text = ''
  for (let round = 0; round < Number(rounds); round++) {
    const start = process.hrtime.bigint()
    text = decoder.decode(body)
    best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e9)
  }
  console.log(best, Buffer.byteLength(text, 'utf8'))
} else {
  console.error('usage: reference-decode.mjs labels | decode <in> <out> | bench <label> <file> <rounds>')
  process.exit(2)
}
