#!/usr/bin/env python3
"""Writes resources/sounds/cam.wav: the snapshot button's shutter click, made from scratch.

Two short bursts of decaying noise through a simple resonator, 16-bit mono at 22050 Hz. Kept
as a script so the sound can be changed and made again; the output is deterministic.
"""
import math
import random
import struct
import sys
import wave

RATE = 22050


def burst(start_s, length_s, pitch_hz, gain):
    rng = random.Random(20261213 + int(pitch_hz))
    samples = []
    y1 = y2 = 0.0
    r = 0.97
    c = 2 * r * math.cos(2 * math.pi * pitch_hz / RATE)
    for n in range(int(length_s * RATE)):
        envelope = math.exp(-n / (RATE * length_s / 6))
        x = rng.uniform(-1.0, 1.0) * envelope
        y = x + c * y1 - r * r * y2
        y2, y1 = y1, y
        samples.append((int((start_s) * RATE) + n, y * gain))
    return samples


def main(path):
    total = int(0.16 * RATE)
    mix = [0.0] * total
    for at, value in burst(0.0, 0.05, 2400, 0.08) + burst(0.07, 0.07, 1500, 0.10):
        if at < total:
            mix[at] += value
    peak = max(abs(v) for v in mix) or 1.0
    frames = b"".join(struct.pack("<h", int(v / peak * 0.7 * 32767)) for v in mix)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(frames)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "resources/sounds/cam.wav")
