#!/usr/bin/env python3
"""Compares a CD track split from a saved disc with the fixture it was burned from.

usage:
  compare_pcm.py exact TRACK_WAV REFERENCE_RAW
      The track's samples equal the reference's, then zeros up to the end of the last
      2352-byte block, and nothing else.
  compare_pcm.py close TRACK_WAV REFERENCE_RAW MIN_SNR_DB MAX_LENGTH_DIFFERENCE
      For a lossy source decoded by two different decoders: the track is aligned with the
      reference (the decoders may drop a different number of the encoder's delay samples),
      the signal-to-noise ratio over the overlap is at least MIN_SNR_DB, and the lengths
      (the track's trailing zero padding not counted) differ by at most MAX_LENGTH_DIFFERENCE
      frames.

TRACK_WAV is what bchunk -w writes (44.1 kHz 16-bit stereo WAV); REFERENCE_RAW is interleaved
16-bit little-endian stereo at 44.1 kHz (ffmpeg -f s16le -ar 44100 -ac 2). Prints what it
measured; exit status 0 when the comparison holds, 1 when not, 2 on unusable input.
"""
import array
import math
import struct
import sys

BLOCK_BYTES = 2352


def wav_data(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("%s: not a WAV file" % path)
    at = 12
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if kind == b"data":
            return data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise ValueError("%s: no data chunk" % path)


def samples(raw):
    values = array.array("h")
    values.frombytes(raw[:len(raw) // 2 * 2])
    if sys.byteorder != "little":
        values.byteswap()
    return values


def exact(track, reference):
    padded = reference + b"\0" * (-len(reference) % BLOCK_BYTES)
    print("track %d bytes, reference %d bytes (%d with the padding)" %
          (len(track), len(reference), len(padded)))
    if track == padded:
        print("samples equal")
        return 0
    for i in range(min(len(track), len(padded))):
        if track[i] != padded[i]:
            print("first difference at byte %d (frame %d)" % (i, i // 4))
            break
    return 1


def first_loud(values, threshold):
    for i, v in enumerate(values):
        if abs(v) >= threshold:
            return i
    return None


def close(track, reference, min_snr_db, max_length_difference):
    t, r = samples(track), samples(reference)
    # Frames in the track before its trailing zero padding.
    end = len(t)
    while end > 0 and t[end - 1] == 0:
        end -= 1
    track_frames, reference_frames = (end + 1) // 2, len(r) // 2
    onset_t, onset_r = first_loud(t, 8000), first_loud(r, 8000)
    if onset_t is None or onset_r is None:
        print("no loud sample in the track or the reference")
        return 1
    # The onsets give the shift to a few samples; the least squared error over a window
    # after the onset fixes it.
    guess = (onset_t - onset_r) // 2
    window = 4096

    def error(shift):
        total = 0
        start = max(onset_r - 256, 0)
        for i in range(start, min(start + window, len(r))):
            j = i + 2 * shift
            if 0 <= j < len(t):
                d = t[j] - r[i]
                total += d * d
        return total

    shift = min(range(guess - 64, guess + 65), key=error)
    signal = noise = 0
    overlap = 0
    for i in range(max(0, -2 * shift), min(len(r), len(t) - 2 * shift)):
        a, b = r[i], t[i + 2 * shift]
        signal += a * a
        noise += (a - b) * (a - b)
        overlap += 1
    snr = float("inf") if noise == 0 else 10 * math.log10(signal / noise)
    length_difference = abs(track_frames - shift - reference_frames)
    print("track %d frames (without its padding), reference %d frames, track shifted by %d "
          "frames, %d frames compared, SNR %.1f dB (at least %.1f), length difference %d "
          "frames (at most %d)" % (track_frames, reference_frames, shift, overlap // 2, snr,
                                   min_snr_db, length_difference, max_length_difference))
    if len(track) % BLOCK_BYTES != 0:
        print("the track is not whole 2352-byte blocks")
        return 1
    return 0 if snr >= min_snr_db and length_difference <= max_length_difference else 1


def main(argv):
    try:
        if len(argv) == 4 and argv[1] == "exact":
            with open(argv[3], "rb") as f:
                return exact(wav_data(argv[2]), f.read())
        if len(argv) == 6 and argv[1] == "close":
            with open(argv[3], "rb") as f:
                return close(wav_data(argv[2]), f.read(), float(argv[4]), int(argv[5]))
    except (OSError, ValueError) as error:
        print(error)
        return 2
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
