"""Log-mel features written independently with numpy from the model's
description: reads 16 kHz float32 samples from argv[1] and writes the
[128, T] float32 matrix, band by band, to argv[2]."""
import sys

import numpy as np

x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
n = len(x)
y = np.concatenate([x[:1], x[1:] - 0.97 * x[:-1]])
p = np.pad(y, 256, mode="reflect")
t = n // 160 + 1
win = np.zeros(512)
win[56:456] = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)
frames = np.stack([p[160 * i:160 * i + 512] * win for i in range(t)])
power = np.abs(np.fft.rfft(frames, n=512, axis=1)) ** 2


def hz_to_mel(f):
    step = np.log(6.4) / 27
    f = np.asarray(f, dtype=np.float64)
    return np.where(f < 1000, f / (200 / 3), 15 + np.log(np.maximum(f, 1e-10) / 1000) / step)


def mel_to_hz(m):
    step = np.log(6.4) / 27
    return np.where(m < 15, m * (200 / 3), 1000 * np.exp((m - 15) * step))


edges = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(8000.0), 130))
bins = np.arange(257) * 16000 / 512
bank = np.zeros((128, 257))
for m in range(128):
    lo, c, hi = edges[m], edges[m + 1], edges[m + 2]
    r = np.minimum((bins - lo) / (c - lo), (hi - bins) / (hi - c))
    bank[m] = np.where(r > 0, r * 2 / (hi - lo), 0)
logs = np.log(bank @ power.T + 2.0 ** -24).astype(np.float32).astype(np.float64)
mean = logs.mean(axis=1, keepdims=True)
sd = logs.std(axis=1, keepdims=True)
((logs - mean) / (sd + 1e-5)).astype(np.float32).tofile(sys.argv[2])
