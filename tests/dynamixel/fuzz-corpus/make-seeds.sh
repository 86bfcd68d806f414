#!/usr/bin/env bash
# Writes the fuzz targets' seed corpora from the protocol's test vectors.
# The files are committed; run this again only when the vectors or an input
# format changes. Usage: make-seeds.sh (from anywhere).
set -euo pipefail

DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# seed DIR NAME HEX...: writes the bytes given in hex to DIR/NAME.
seed() {
  local dir="$DIR/$1" name="$2" byte
  shift 2
  mkdir -p "$dir"
  : >"$dir/$name"
  for byte in $*; do
    printf "\\x$byte" >>"$dir/$name"
  done
}

# The test vectors on the wire.
declare -A WIRE=(
  [ping-id1]="FF FF FD 00 01 03 00 01 19 4E"
  [ping-broadcast]="FF FF FD 00 FE 03 00 01 31 42"
  [ping-reply]="FF FF FD 00 01 07 00 55 00 06 04 26 65 5D"
  [read-132]="FF FF FD 00 01 07 00 02 84 00 04 00 1D 15"
  [read-132-reply]="FF FF FD 00 01 08 00 55 00 A6 00 00 00 8C C0"
  [write-116]="FF FF FD 00 01 09 00 03 74 00 00 02 00 00 CA 89"
  [ok-id1]="FF FF FD 00 01 04 00 55 00 A1 0C"
  [ok-id2]="FF FF FD 00 02 04 00 55 00 29 0C"
  [torque-on]="FF FF FD 00 01 06 00 03 18 00 01 38 E2"
  [goal-512]="FF FF FD 00 01 07 00 03 1E 00 00 02 53 C5"
  [read-37]="FF FF FD 00 01 07 00 02 25 00 02 00 2D 95"
  [read-37-reply]="FF FF FD 00 01 06 00 55 00 FF 01 CC D9"
  [error-4]="FF FF FD 00 01 04 00 55 04 BA 8C"
  [error-7]="FF FF FD 00 01 04 00 55 07 B0 8C"
  [sync-write]="FF FF FD 00 FE 10 00 83 1E 00 02 00 01 00 02 02 2C 01 03 BC 02 18 F5"
  [stuffed-header]="FF FF FD 00 01 09 00 03 08 00 FF FF FD FD BF A5"
  [stuffed-stuffed]="FF FF FD 00 01 0A 00 03 08 00 FF FF FD FD FD EF 9E"
  [stuffed-status]="FF FF FD 00 01 09 00 55 00 FF FF FD FD 00 D8 9C"
)

# The same packets for the round-trip target: kind (0 instruction, 1 status),
# ID, instruction or error, parameter count, parameters (unstuffed).
declare -A PACKET=(
  [ping-id1]="00 01 01 00"
  [ping-broadcast]="00 FE 01 00"
  [ping-reply]="01 01 00 03 06 04 26"
  [read-132]="00 01 02 04 84 00 04 00"
  [read-132-reply]="01 01 00 04 A6 00 00 00"
  [write-116]="00 01 03 06 74 00 00 02 00 00"
  [ok-id1]="01 01 00 00"
  [ok-id2]="01 02 00 00"
  [torque-on]="00 01 03 03 18 00 01"
  [goal-512]="00 01 03 04 1E 00 00 02"
  [read-37]="00 01 02 04 25 00 02 00"
  [read-37-reply]="01 01 00 02 FF 01"
  [error-4]="01 01 04 00"
  [error-7]="01 01 07 00"
  [sync-write]="00 FE 83 0D 1E 00 02 00 01 00 02 02 2C 01 03 BC 02"
  [stuffed-header]="00 01 03 05 08 00 FF FF FD"
  [stuffed-stuffed]="00 01 03 06 08 00 FF FF FD FD"
  [stuffed-status]="01 01 00 04 FF FF FD 00"
)

rm -rf "$DIR/roundtrip" "$DIR/split"
for name in "${!WIRE[@]}"; do
  # One packet, decoded whole and byte by byte; split input: no piece sizes.
  seed roundtrip "$name" 00 ${PACKET[$name]}
  seed split "$name" 00 ${WIRE[$name]}
done

# A read and a write exchange back to back, in pieces of 7, 11 and 3 bytes.
seed roundtrip exchange 03 ${PACKET[read-37]} ${PACKET[read-37-reply]} \
  ${PACKET[goal-512]} ${PACKET[ok-id1]} 06 0A 02
seed split exchange 03 06 0A 02 ${WIRE[read-37]} ${WIRE[read-37-reply]} \
  ${WIRE[goal-512]} ${WIRE[ok-id1]}
# The largest packet: a write of 1021 parameter bytes (count FD, plus 768 from kind 06).
seed roundtrip largest 00 06 01 03 FD $(printf 'FF %.0s' $(seq 1021))
# A write to ID 2 whose body holds a ping to ID 1 unstuffed.
seed split ping-inside-write 00 FF FF FD 00 02 0D 00 03 ${WIRE[ping-id1]} 9F 31
# A reply cut short, then a whole one.
seed split cut-short 00 FF FF FD 00 01 08 00 55 00 A6 ${WIRE[read-37-reply]}
# A ping with a bad CRC, then a good one.
seed split bad-crc 00 FF FF FD 00 01 03 00 01 19 4F ${WIRE[ping-id1]}
