#!/usr/bin/env python3
"""Synthesises Sorvin's three feedback sounds into resources/sounds/ (16-bit mono WAV).

Pop: a short rising blip when recording starts. Morse: two soft ticks when it stops.
Bottle: a hollow low tone when the text is offered for copying. Standard library only.
"""
import math
import struct
import wave
from pathlib import Path

RATE = 44100
OUT = Path(__file__).resolve().parent.parent / "resources" / "sounds"


def envelope(i, n, attack=0.004, release=0.6):
    t = i / RATE
    a = min(1.0, t / attack)
    r = max(0.0, 1.0 - (i / n) ** (1 / release)) if release else 1.0
    return a * r


def tone(freq_start, freq_end, seconds, gain=0.5, harmonics=((1, 1.0),)):
    n = int(RATE * seconds)
    phase = 0.0
    out = []
    for i in range(n):
        f = freq_start + (freq_end - freq_start) * i / n
        phase += 2 * math.pi * f / RATE
        s = sum(a * math.sin(k * phase) for k, a in harmonics)
        out.append(gain * envelope(i, n) * s)
    return out


def silence(seconds):
    return [0.0] * int(RATE * seconds)


def write(name, samples):
    OUT.mkdir(parents=True, exist_ok=True)
    peak = max(1e-9, max(abs(s) for s in samples))
    scale = min(1.0, 0.9 / peak)
    with wave.open(str(OUT / f"{name}.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(s * scale * 32767)) for s in samples))


write("Pop", tone(520, 980, 0.09, harmonics=((1, 1.0), (2, 0.25))))
write("Morse", tone(1200, 1200, 0.035, 0.4) + silence(0.05) + tone(900, 900, 0.035, 0.4))
write("Bottle", tone(240, 225, 0.32, harmonics=((1, 1.0), (3, 0.3), (5, 0.1))))
