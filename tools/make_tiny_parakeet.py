#!/usr/bin/env python3
"""Makes a tiny Parakeet TDT model in the file layout of mlx-community/parakeet-tdt-0.6b-v3
(config.json + model.safetensors) and the outputs a NumPy reference computes for it.

    pip install numpy
    python3 tools/make_tiny_parakeet.py tests/fixtures/parakeet

Written once; the fixtures it makes are committed so that neither CI nor the build needs NumPy.
The reference is plain NumPy written from the model's definition (FFT front end, FastConformer
encoder, LSTM prediction network, TDT greedy decoding); it shares no code with the C++ runtime.

With --shape=full it writes a model of the real shape with random weights (for the benchmark),
without reference outputs.
"""

import argparse
import json
import math
import os
import struct
import sys

import numpy as np

DURATIONS = [0, 1, 2, 3, 4]
SHORT_LENGTHS = (1600, 1759, 1761)  # samples of the start of the recording, featured on their own
LONG_WINDOWS = (24, 6, 6)  # core, left and right context of the long recording's windows, encoder frames

TINY_VOCAB = [
    "<unk>", "▁the", "▁a", "s", "▁hello", "▁world", ".", ",", "▁is", "▁it",
    "ing", "▁good", "▁day", "?", "▁we", "▁go", "ed", "▁to", "▁and", "▁x",
    "y", "▁", "▁one", "▁two", "▁three", "er", "▁på", "▁är", "!", "▁ok",
]


def config_for(shape):
    if shape == "full":
        d, layers, heads, ch, pred, joint = 1024, 24, 8, 256, 640, 640
        vocab = ["<unk>"] + ["▁w%d" % i if i % 3 == 0 else "p%d" % i for i in range(1, 8192)]
    else:
        d, layers, heads, ch, pred, joint = 32, 2, 4, 8, 24, 20
        vocab = TINY_VOCAB
    return {
        "target": "nemo.collections.asr.models.rnnt_bpe_models.EncDecRNNTBPEModel",
        "model_defaults": {"enc_hidden": d, "pred_hidden": pred, "joint_hidden": joint,
                           "tdt_durations": DURATIONS, "num_tdt_durations": len(DURATIONS)},
        "preprocessor": {
            "_target_": "nemo.collections.asr.modules.AudioToMelSpectrogramPreprocessor",
            "sample_rate": 16000, "normalize": "per_feature", "window_size": 0.025,
            "window_stride": 0.01, "window": "hann", "features": 128, "n_fft": 512,
            "log": True, "frame_splicing": 1, "dither": 1e-05, "pad_to": 0, "pad_value": 0.0,
        },
        "encoder": {
            "_target_": "nemo.collections.asr.modules.ConformerEncoder",
            "feat_in": 128, "feat_out": -1, "n_layers": layers, "d_model": d,
            "subsampling": "dw_striding", "subsampling_factor": 8,
            "subsampling_conv_channels": ch, "causal_downsampling": False,
            "ff_expansion_factor": 4, "self_attention_model": "rel_pos", "n_heads": heads,
            "att_context_size": [-1, -1], "xscaling": shape != "full", "untie_biases": True,
            "pos_emb_max_len": 5000, "conv_kernel_size": 9, "conv_norm_type": "batch_norm",
            "use_bias": True,
        },
        "decoder": {
            "_target_": "nemo.collections.asr.modules.RNNTDecoder",
            "normalization_mode": None, "random_state_sampling": False, "blank_as_pad": True,
            "vocab_size": len(vocab),
            "prednet": {"pred_hidden": pred, "pred_rnn_layers": 2, "t_max": None, "dropout": 0.2},
        },
        "joint": {
            "_target_": "nemo.collections.asr.modules.RNNTJoint",
            "log_softmax": None, "preserve_memory": False, "fuse_loss_wer": True,
            "num_classes": len(vocab), "num_extra_outputs": len(DURATIONS),
            "vocabulary": vocab,
            "jointnet": {"joint_hidden": joint, "activation": "relu", "dropout": 0.2,
                         "encoder_hidden": d, "pred_hidden": pred},
        },
        "decoding": {"strategy": "greedy", "model_type": "tdt", "durations": DURATIONS,
                     "greedy": {"max_symbols": 10}},
    }


def bf16_round(a):
    """Rounds float32 values to bfloat16 (nearest even), returned as float32."""
    a = np.asarray(a, dtype=np.float32)
    bits = a.view(np.uint32).astype(np.uint64)
    bits = (bits + 0x7FFF + ((bits >> 16) & 1)) & 0xFFFF0000
    return bits.astype(np.uint32).view(np.float32)


def make_weights(cfg, rng):
    enc, dec, joint = cfg["encoder"], cfg["decoder"], cfg["joint"]
    d, ch, feat = enc["d_model"], enc["subsampling_conv_channels"], enc["feat_in"]
    heads, k = enc["n_heads"], enc["conv_kernel_size"]
    pred = dec["prednet"]["pred_hidden"]
    jh = joint["jointnet"]["joint_hidden"]
    vocab = len(joint["vocabulary"])
    w = {}
    # Matrices are stored as bfloat16, vectors as float32: both loader paths are used.
    def mat(name, shape, fan_in):
        w[name] = ("BF16", bf16_round(rng.standard_normal(shape) / math.sqrt(fan_in)))

    def vec(name, n, scale=0.1, base=0.0):
        w[name] = ("F32", (base + scale * rng.standard_normal(n)).astype(np.float32))

    p = "encoder.pre_encode."
    mat(p + "conv.0.weight", (ch, 3, 3, 1), 9)
    vec(p + "conv.0.bias", ch)
    for i in (2, 5):
        mat(p + "conv.%d.weight" % i, (ch, 3, 3, 1), 9)
        vec(p + "conv.%d.bias" % i, ch)
        mat(p + "conv.%d.weight" % (i + 1), (ch, 1, 1, ch), ch)
        vec(p + "conv.%d.bias" % (i + 1), ch)
    freq = feat
    for _ in range(3):
        freq = (freq - 1) // 2 + 1
    mat(p + "out.weight", (d, ch * freq), ch * freq)
    vec(p + "out.bias", d)
    for l in range(enc["n_layers"]):
        p = "encoder.layers.%d." % l
        for n in ("norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"):
            vec(p + n + ".weight", d, 0.1, 1.0)
            vec(p + n + ".bias", d)
        for ff in ("feed_forward1", "feed_forward2"):
            mat(p + ff + ".linear1.weight", (4 * d, d), d)
            vec(p + ff + ".linear1.bias", 4 * d)
            mat(p + ff + ".linear2.weight", (d, 4 * d), 4 * d)
            vec(p + ff + ".linear2.bias", d)
        for n in ("linear_q", "linear_k", "linear_v", "linear_out"):
            mat(p + "self_attn." + n + ".weight", (d, d), d)
            vec(p + "self_attn." + n + ".bias", d)
        mat(p + "self_attn.linear_pos.weight", (d, d), d)
        w[p + "self_attn.pos_bias_u"] = ("F32", (0.1 * rng.standard_normal((heads, d // heads))).astype(np.float32))
        w[p + "self_attn.pos_bias_v"] = ("F32", (0.1 * rng.standard_normal((heads, d // heads))).astype(np.float32))
        mat(p + "conv.pointwise_conv1.weight", (2 * d, 1, d), d)
        vec(p + "conv.pointwise_conv1.bias", 2 * d)
        mat(p + "conv.depthwise_conv.weight", (d, k, 1), k)
        vec(p + "conv.depthwise_conv.bias", d)
        vec(p + "conv.batch_norm.weight", d, 0.1, 1.0)
        vec(p + "conv.batch_norm.bias", d)
        vec(p + "conv.batch_norm.running_mean", d)
        w[p + "conv.batch_norm.running_var"] = ("F32", (0.5 + rng.random(d)).astype(np.float32))
        mat(p + "conv.pointwise_conv2.weight", (d, 1, d), d)
        vec(p + "conv.pointwise_conv2.bias", d)
    embed = rng.standard_normal((vocab + 1, pred)) * 0.5
    embed[vocab] = 0.0  # the blank row pads
    w["decoder.prediction.embed.weight"] = ("BF16", bf16_round(embed))
    for l in range(dec["prednet"]["pred_rnn_layers"]):
        p = "decoder.prediction.dec_rnn.lstm.%d." % l
        mat(p + "Wx", (4 * pred, pred), pred)
        mat(p + "Wh", (4 * pred, pred), pred)
        vec(p + "bias", 4 * pred)
    mat("joint.enc.weight", (jh, d), d / 16.0)  # make the frames tell apart
    vec("joint.enc.bias", jh)
    mat("joint.pred.weight", (jh, pred), pred / 16.0)
    vec("joint.pred.bias", jh)
    mat("joint.joint_net.2.weight", (vocab + 1 + len(DURATIONS), jh), jh / 4.0)
    bias = 0.3 * rng.standard_normal(vocab + 1 + len(DURATIONS))
    bias[vocab] += 1.0  # blank is the most common outcome in real speech too
    bias[vocab + 1] -= 1.5  # and a token mostly moves on
    w["joint.joint_net.2.bias"] = ("F32", bias.astype(np.float32))
    return w


def write_safetensors(path, tensors):
    header, blobs, offset = {}, [], 0
    for name in sorted(tensors):
        dtype, arr = tensors[name]
        arr = np.ascontiguousarray(arr)
        if dtype == "BF16":
            raw = (arr.astype(np.float32).view(np.uint32) >> 16).astype("<u2").tobytes()
        elif dtype == "I32":
            raw = arr.astype("<i4").tobytes()
        else:
            raw = arr.astype("<f4").tobytes()
        header[name] = {"dtype": dtype, "shape": list(arr.shape), "data_offsets": [offset, offset + len(raw)]}
        blobs.append(raw)
        offset += len(raw)
    header["__metadata__"] = {"format": "mlx"}
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for raw in blobs:
            f.write(raw)


# ---------------------------------------------------------------- reference


def slaney_mel_filters(sr, n_fft, n_mels):
    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        lin = f / (200.0 / 3)
        log = 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) / (np.log(6.4) / 27.0)
        return np.where(f >= 1000.0, log, lin)

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        lin = m * (200.0 / 3)
        log = 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 15.0))
        return np.where(m >= 15.0, log, lin)

    freqs = np.linspace(0, sr / 2, n_fft // 2 + 1)
    mels = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(sr / 2), n_mels + 2))
    fdiff = np.diff(mels)
    ramps = mels[:, None] - freqs[None, :]
    lower = -ramps[:-2] / fdiff[:-1, None]
    upper = ramps[2:] / fdiff[1:, None]
    weights = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mels[2:] - mels[:-2]))[:, None]
    return weights


def raw_log_mel(audio, pre):
    sr = pre["sample_rate"]
    win = int(pre["window_size"] * sr)
    hop = int(pre["window_stride"] * sr)
    n_fft = pre["n_fft"]
    x = np.asarray(audio, dtype=np.float64)
    x = np.concatenate([x[:1], x[1:] - 0.97 * x[:-1]])
    x = np.pad(x, (n_fft // 2, n_fft // 2))
    window = np.zeros(n_fft)
    left = (n_fft - win) // 2
    window[left:left + win] = np.hanning(win)  # symmetric, as the model was trained
    # NeMo's FilterbankFeatures: the centred transform gives 1 + N // hop frames, of which
    # get_seq_len counts (N + 2 * (n_fft // 2) - n_fft) // hop = N // hop as valid; the last one
    # is masked, left out of the per-feature mean and standard deviation, and not encoded.
    frames = len(audio) // hop
    idx = np.arange(n_fft)[None, :] + hop * np.arange(frames)[:, None]
    spec = np.abs(np.fft.rfft(x[idx] * window, axis=1)) ** 2
    mel = spec @ slaney_mel_filters(sr, n_fft, pre["features"]).T
    return np.log(mel + 2.0 ** -24)


def normalised(mel, frames):
    """Every row of `mel` normalised by the statistics of its first `frames` rows."""
    head = mel[:frames]
    mean = head.mean(axis=0, keepdims=True)
    if frames > 1:
        std = np.sqrt(((head - mean) ** 2).sum(axis=0, keepdims=True) / (frames - 1))
    else:
        std = np.zeros_like(mean)
    return ((mel - mean) / (std + 1e-5)).astype(np.float32)


def log_mel(audio, pre):
    mel = raw_log_mel(audio, pre)
    return normalised(mel, len(mel))


def conv2d_nhwc(x, weight, bias, stride, pad, groups):
    # x: (H, W, Cin); weight: (Cout, kh, kw, Cin/groups)
    cout, kh, kw, cin_g = weight.shape
    h, wd, cin = x.shape
    xp = np.pad(x, ((pad, pad), (pad, pad), (0, 0)))
    oh = (h + 2 * pad - kh) // stride + 1
    ow = (wd + 2 * pad - kw) // stride + 1
    out = np.zeros((oh, ow, cout))
    cout_g = cout // groups
    for g in range(groups):
        xs = xp[:, :, g * cin_g:(g + 1) * cin_g]
        ws = weight[g * cout_g:(g + 1) * cout_g]
        for i in range(kh):
            for j in range(kw):
                patch = xs[i:i + stride * oh:stride, j:j + stride * ow:stride, :]
                out[:, :, g * cout_g:(g + 1) * cout_g] += np.einsum("hwc,oc->hwo", patch, ws[:, i, j, :])
    return out + bias


def layer_norm(x, w, b):
    mu = x.mean(-1, keepdims=True)
    var = ((x - mu) ** 2).mean(-1, keepdims=True)
    return (x - mu) / np.sqrt(var + 1e-5) * w + b


def silu(x):
    return x / (1 + np.exp(-x))


def sigmoid(x):
    return 1 / (1 + np.exp(-x))


def rel_shift(x):
    h, t, p = x.shape
    x = np.pad(x, ((0, 0), (0, 0), (1, 0)))
    x = x.reshape(h, p + 1, t)[:, 1:, :]
    return x.reshape(h, t, p)


def subsample(W, cfg, mel):
    p = "encoder.pre_encode."
    x = mel[:, :, None].astype(np.float64)
    x = np.maximum(conv2d_nhwc(x, W[p + "conv.0.weight"], W[p + "conv.0.bias"], 2, 1, 1), 0)
    ch = x.shape[2]
    for i in (2, 5):
        x = conv2d_nhwc(x, W[p + "conv.%d.weight" % i], W[p + "conv.%d.bias" % i], 2, 1, ch)
        x = conv2d_nhwc(x, W[p + "conv.%d.weight" % (i + 1)], W[p + "conv.%d.bias" % (i + 1)], 1, 0, 1)
        x = np.maximum(x, 0)
    t = x.shape[0]
    flat = x.transpose(0, 2, 1).reshape(t, -1)  # channel-major, then frequency
    return flat @ W[p + "out.weight"].T + W[p + "out.bias"]


def encoder(W, cfg, mel):
    enc = cfg["encoder"]
    d, heads, k = enc["d_model"], enc["n_heads"], enc["conv_kernel_size"]
    dh = d // heads
    x = subsample(W, cfg, mel)
    if enc["xscaling"]:
        x = x * math.sqrt(d)
    t = x.shape[0]
    pos = np.arange(t - 1, -t, -1, dtype=np.float64)[:, None]
    div = np.exp(np.arange(0, d, 2) * -(math.log(10000.0) / d))
    pe = np.zeros((2 * t - 1, d))
    pe[:, 0::2] = np.sin(pos * div)
    pe[:, 1::2] = np.cos(pos * div)
    for l in range(enc["n_layers"]):
        p = "encoder.layers.%d." % l
        g = lambda n: W[p + n]

        def ff(name, y):
            h = silu(y @ g(name + ".linear1.weight").T + g(name + ".linear1.bias"))
            return h @ g(name + ".linear2.weight").T + g(name + ".linear2.bias")

        x = x + 0.5 * ff("feed_forward1", layer_norm(x, g("norm_feed_forward1.weight"), g("norm_feed_forward1.bias")))
        y = layer_norm(x, g("norm_self_att.weight"), g("norm_self_att.bias"))
        a = "self_attn."
        q = (y @ g(a + "linear_q.weight").T + g(a + "linear_q.bias")).reshape(t, heads, dh)
        kk = (y @ g(a + "linear_k.weight").T + g(a + "linear_k.bias")).reshape(t, heads, dh).transpose(1, 0, 2)
        v = (y @ g(a + "linear_v.weight").T + g(a + "linear_v.bias")).reshape(t, heads, dh).transpose(1, 0, 2)
        pp = (pe @ g(a + "linear_pos.weight").T).reshape(2 * t - 1, heads, dh).transpose(1, 0, 2)
        qu = (q + g(a + "pos_bias_u")).transpose(1, 0, 2)
        qv = (q + g(a + "pos_bias_v")).transpose(1, 0, 2)
        ac = qu @ kk.transpose(0, 2, 1)
        bd = rel_shift(qv @ pp.transpose(0, 2, 1))[:, :, :t]
        s = (ac + bd) / math.sqrt(dh)
        s = np.exp(s - s.max(-1, keepdims=True))
        s = s / s.sum(-1, keepdims=True)
        o = (s @ v).transpose(1, 0, 2).reshape(t, d)
        x = x + o @ g(a + "linear_out.weight").T + g(a + "linear_out.bias")
        y = layer_norm(x, g("norm_conv.weight"), g("norm_conv.bias"))
        c = "conv."
        y = y @ g(c + "pointwise_conv1.weight")[:, 0, :].T + g(c + "pointwise_conv1.bias")
        y = y[:, :d] * sigmoid(y[:, d:])
        yp = np.pad(y, ((k // 2, k // 2), (0, 0)))
        dw = g(c + "depthwise_conv.weight")[:, :, 0]  # (d, k)
        y = sum(yp[j:j + t] * dw[:, j] for j in range(k)) + g(c + "depthwise_conv.bias")
        y = (y - g(c + "batch_norm.running_mean")) / np.sqrt(g(c + "batch_norm.running_var") + 1e-5)
        y = y * g(c + "batch_norm.weight") + g(c + "batch_norm.bias")
        y = silu(y)
        y = y @ g(c + "pointwise_conv2.weight")[:, 0, :].T + g(c + "pointwise_conv2.bias")
        x = x + y
        x = x + 0.5 * ff("feed_forward2", layer_norm(x, g("norm_feed_forward2.weight"), g("norm_feed_forward2.bias")))
        x = layer_norm(x, g("norm_out.weight"), g("norm_out.bias"))
    return x


def live_encoder(W, cfg, raw, core, left, right):
    """Windows that can be encoded while the recording is made: regular window k keeps the
    frames [k*core, (k+1)*core), sees `left` before and `right` after, and exists when the
    recording holds all its feature frames; one last window keeps the rest, seeing `left`
    before. Each window's features are normalised over the recording up to the window's end."""
    total = len(raw)
    for _ in range(3):
        total = (total - 1) // 2 + 1
    whole = len(raw) // 8
    regular = 0 if whole < core + right else (whole - core - right) // core + 1
    outs = []
    for k in range(regular):
        a = k * core
        ws, we = max(0, a - left), a + core + right
        y = encoder(W, cfg, normalised(raw, 8 * we)[8 * ws:8 * we])
        outs.append(y[a - ws:a - ws + core])
    a = regular * core
    if a < total:
        ws = max(0, a - left)
        y = encoder(W, cfg, normalised(raw, len(raw))[8 * ws:])
        outs.append(y[a - ws:])
    return np.concatenate(outs)


def lstm_step(W, layers, x, state):
    new = []
    for l in range(layers):
        p = "decoder.prediction.dec_rnn.lstm.%d." % l
        h, c = state[l]
        z = W[p + "Wx"] @ x + W[p + "Wh"] @ h + W[p + "bias"]
        i, f, gg, o = np.split(z, 4)
        c = sigmoid(f) * c + sigmoid(i) * np.tanh(gg)
        h = sigmoid(o) * np.tanh(c)
        new.append((h, c))
        x = h
    return x, new


def tdt_decode(W, cfg, enc_out):
    vocab = cfg["joint"]["vocabulary"]
    blank = len(vocab)
    pred_hidden = cfg["decoder"]["prednet"]["pred_hidden"]
    layers = cfg["decoder"]["prednet"]["pred_rnn_layers"]
    max_symbols = cfg["decoding"]["greedy"]["max_symbols"]
    durations = cfg["decoding"]["durations"]
    frame = 8 * 160 / 16000
    zero = (np.zeros(pred_hidden), np.zeros(pred_hidden))
    state = [zero] * layers
    g, cand = lstm_step(W, layers, np.zeros(pred_hidden), state)
    enc_proj = enc_out @ W["joint.enc.weight"].T + W["joint.enc.bias"]
    tokens, margins = [], []
    t, symbols = 0, 0
    while t < len(enc_out):
        z = np.maximum(enc_proj[t] + W["joint.pred.weight"] @ g + W["joint.pred.bias"], 0)
        logits = W["joint.joint_net.2.weight"] @ z + W["joint.joint_net.2.bias"]
        tok_logits, dur_logits = logits[:blank + 1], logits[blank + 1:]
        for part in (tok_logits, dur_logits):
            top2 = np.sort(part)[-2:]
            margins.append(top2[1] - top2[0])
        tok = int(np.argmax(tok_logits))
        dur = durations[int(np.argmax(dur_logits))]
        if tok == blank:
            t += max(dur, 1)
            symbols = 0
            continue
        probs = np.exp(tok_logits - tok_logits.max())
        probs /= probs.sum()
        tokens.append({"id": tok, "text": vocab[tok], "start": t * frame,
                       "end": (t + dur) * frame, "confidence": float(probs[tok]), "frame": t,
                       "duration": dur})
        state = cand
        x = W["decoder.prediction.embed.weight"][tok]
        g, cand = lstm_step(W, layers, x, state)
        if dur > 0:
            t += dur
            symbols = 0
        else:
            symbols += 1
            if symbols >= max_symbols:
                t += 1
                symbols = 0
    return tokens, min(margins) if margins else 1.0


def test_audio(seconds, rng):
    sr = 16000
    n = int(seconds * sr)
    tt = np.arange(n) / sr
    env = 0.5 + 0.5 * np.sin(2 * np.pi * 1.3 * tt) ** 2
    sig = 0.3 * np.sin(2 * np.pi * 220 * tt) + 0.2 * np.sin(2 * np.pi * 1250 * tt + 0.5)
    sig = sig * env + 0.02 * rng.standard_normal(n)
    sig[int(0.4 * n):int(0.5 * n)] *= 0.05  # a pause
    return sig.astype(np.float32)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--shape", choices=["tiny", "full"], default="tiny")
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    seed = args.seed
    while True:
        rng = np.random.default_rng(seed)
        cfg = config_for(args.shape)
        tensors = make_weights(cfg, rng)
        if args.shape == "full":
            break
        W = {k: v[1].astype(np.float64) for k, v in tensors.items()}
        audio = test_audio(2.0, rng)
        mel = log_mel(audio, cfg["preprocessor"])
        enc_out = encoder(W, cfg, mel)
        tokens, margin = tdt_decode(W, cfg, enc_out)
        long_audio = test_audio(7.3, rng)
        long_enc = live_encoder(W, cfg, raw_log_mel(long_audio, cfg["preprocessor"]), *LONG_WINDOWS)
        long_tokens, long_margin = tdt_decode(W, cfg, long_enc)
        # Decisions closer than float rounding could flip between implementations: pick a seed
        # whose every decision is clear.
        if len(tokens) >= 6 and min(margin, long_margin) > 2e-3:
            break
        seed += 1
    with open(os.path.join(args.out, "config.json"), "w", encoding="utf-8") as f:
        json.dump(cfg, f, ensure_ascii=False, indent=1)
    write_safetensors(os.path.join(args.out, "model.safetensors"), tensors)
    if args.shape == "full":
        return
    write_safetensors(os.path.join(args.out, "expected.safetensors"), {
        "audio": ("F32", audio), "features": ("F32", mel), "encoder": ("F32", enc_out.astype(np.float32)),
        "long_audio": ("F32", long_audio), "long_encoder": ("F32", long_enc.astype(np.float32)),
        # Lengths at and just short of a hop's multiple, where the frame count shows.
        **{f"features_{n}": ("F32", log_mel(audio[:n], cfg["preprocessor"])) for n in SHORT_LENGTHS},
    })
    text = "".join(t["text"] for t in tokens).replace("▁", " ").strip()
    long_text = "".join(t["text"] for t in long_tokens).replace("▁", " ").strip()
    with open(os.path.join(args.out, "expected.json"), "w", encoding="utf-8") as f:
        json.dump({"seed": seed, "text": text, "tokens": tokens, "long_windows": list(LONG_WINDOWS),
                   "long_text": long_text, "long_tokens": long_tokens}, f, ensure_ascii=False, indent=1)
    print("seed", seed, "tokens", len(tokens), "long tokens", len(long_tokens), "text", repr(text))


if __name__ == "__main__":
    sys.exit(main())
