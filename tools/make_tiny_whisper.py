#!/usr/bin/env python3
"""Makes the tiny Whisper model of the runtime's tests and its expected outputs.

The model has the Hugging Face transformers layout of a Whisper checkpoint (config.json,
model.safetensors, tokenizer.json) with random weights in a small shape, but the real 80-bin,
30 s, 1500-position front end. The expected log-mel features, encoder output and greedy tokens
come from the plain NumPy implementation below (float64), written from the Whisper architecture
and independent of the C++ runtime.

    pip install numpy && python3 tools/make_tiny_whisper.py tests/fixtures/whisper
"""
import json
import math
import struct
import sys
from pathlib import Path

import numpy as np

D_MODEL, HEADS, FFN, ENC_LAYERS, DEC_LAYERS = 64, 4, 128, 2, 2
N_MELS, SOURCE_POSITIONS, TARGET_POSITIONS = 80, 1500, 448
SAMPLE_RATE, N_FFT, HOP, CHUNK = 16000, 400, 160, 480000
GREEDY_CAP = 24

# --- byte-level BPE vocabulary -----------------------------------------------------------

def bytes_to_unicode():
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + list(range(ord("®"), ord("ÿ") + 1))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return dict(zip(bs, [chr(c) for c in cs]))

CORPUS = ("hej och välkommen till mötet i dag. vi ska prata om budgeten och om planen för "
          "nästa år. the quick brown fox jumps over the lazy dog. det här är en tjänst som "
          "fungerar på svenska och på engelska, och den läser in mötet i dag.")

def train_bpe(text, merges_wanted):
    b2u = bytes_to_unicode()
    words = {}
    for i, w in enumerate(text.split(" ")):
        w = (" " if i else "") + w
        key = tuple(b2u[b] for b in w.encode("utf-8"))
        words[key] = words.get(key, 0) + 1
    merges = []
    for _ in range(merges_wanted):
        pairs = {}
        for w, c in words.items():
            for a, b in zip(w, w[1:]):
                pairs[(a, b)] = pairs.get((a, b), 0) + c
        if not pairs:
            break
        best = max(sorted(pairs), key=lambda p: pairs[p])
        merges.append(best)
        new_words = {}
        for w, c in words.items():
            out, i = [], 0
            while i < len(w):
                if i + 1 < len(w) and (w[i], w[i + 1]) == best:
                    out.append(w[i] + w[i + 1]); i += 2
                else:
                    out.append(w[i]); i += 1
            new_words[tuple(out)] = new_words.get(tuple(out), 0) + c
        words = new_words
    return merges

def make_tokenizer():
    b2u = bytes_to_unicode()
    vocab = {}
    for b in range(256):
        vocab[b2u[b]] = len(vocab)
    merges = train_bpe(CORPUS, 60)
    for a, b in merges:
        if a + b not in vocab:
            vocab[a + b] = len(vocab)
    specials = ["<|endoftext|>", "<|startoftranscript|>", "<|en|>", "<|sv|>", "<|no|>", "<|da|>",
                "<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>",
                "<|nocaptions|>", "<|notimestamps|>"] + ["<|%.2f|>" % (i * 0.02) for i in range(8)]
    added = []
    for s in specials:
        vocab[s] = len(vocab)
        added.append({"id": vocab[s], "content": s, "single_word": False, "lstrip": False,
                      "rstrip": False, "normalized": False, "special": True})
    tok = {
        "version": "1.0", "truncation": None, "padding": None, "added_tokens": added,
        "normalizer": None,
        "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": True},
        "post_processor": None,
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": "",
                  "end_of_word_suffix": "", "fuse_unk": False, "byte_fallback": False,
                  "vocab": vocab, "merges": [a + " " + b for a, b in merges]},
    }
    return tok, vocab, merges

# --- weights -------------------------------------------------------------------------------

def sinusoids(length, channels):
    inc = math.log(10000) / (channels // 2 - 1)
    inv = np.exp(-inc * np.arange(channels // 2))
    t = np.arange(length)[:, None] * inv[None, :]
    return np.concatenate([np.sin(t), np.cos(t)], axis=1)

def to_bf16_bits(a):
    bits = np.asarray(a, dtype=np.float32).view(np.uint32).astype(np.uint64)
    rounded = (bits + 0x7FFF + ((bits >> 16) & 1)) >> 16
    return rounded.astype(np.uint16)

def bf16_bits_to_f32(bits):
    return (bits.astype(np.uint32) << 16).view(np.float32)

def make_weights(vocab_size, rng):
    w = {}
    def normal(shape, std):
        return rng.normal(0.0, std, size=shape)
    w["model.encoder.conv1.weight"] = normal((D_MODEL, N_MELS, 3), 0.08)
    w["model.encoder.conv1.bias"] = normal((D_MODEL,), 0.05)
    w["model.encoder.conv2.weight"] = normal((D_MODEL, D_MODEL, 3), 0.08)
    w["model.encoder.conv2.bias"] = normal((D_MODEL,), 0.05)
    w["model.encoder.embed_positions.weight"] = sinusoids(SOURCE_POSITIONS, D_MODEL)
    def attention(prefix):
        for p in ("q", "k", "v", "out"):
            w[f"{prefix}.{p}_proj.weight"] = normal((D_MODEL, D_MODEL), 0.06)
            if p != "k":
                w[f"{prefix}.{p}_proj.bias"] = normal((D_MODEL,), 0.05)
    def norm(name):
        w[f"{name}.weight"] = 1.0 + normal((D_MODEL,), 0.1)
        w[f"{name}.bias"] = normal((D_MODEL,), 0.05)
    def ffn(prefix):
        w[f"{prefix}.fc1.weight"] = normal((FFN, D_MODEL), 0.06)
        w[f"{prefix}.fc1.bias"] = normal((FFN,), 0.05)
        w[f"{prefix}.fc2.weight"] = normal((D_MODEL, FFN), 0.06)
        w[f"{prefix}.fc2.bias"] = normal((D_MODEL,), 0.05)
    for i in range(ENC_LAYERS):
        p = f"model.encoder.layers.{i}"
        attention(p + ".self_attn"); norm(p + ".self_attn_layer_norm")
        ffn(p); norm(p + ".final_layer_norm")
    norm("model.encoder.layer_norm")
    w["model.decoder.embed_tokens.weight"] = normal((vocab_size, D_MODEL), 0.6)
    w["model.decoder.embed_positions.weight"] = normal((TARGET_POSITIONS, D_MODEL), 5.0)
    for i in range(DEC_LAYERS):
        p = f"model.decoder.layers.{i}"
        attention(p + ".self_attn"); norm(p + ".self_attn_layer_norm")
        attention(p + ".encoder_attn"); norm(p + ".encoder_attn_layer_norm")
        ffn(p); norm(p + ".final_layer_norm")
    norm("model.decoder.layer_norm")
    # Stored dtypes: mostly F16, the conv weights BF16 and the positions F32, as checkpoints mix them.
    stored, exact = {}, {}
    for name, a in w.items():
        if name.endswith("conv1.weight") or name.endswith("conv2.weight"):
            bits = to_bf16_bits(a)
            stored[name] = ("BF16", bits)
            exact[name] = bf16_bits_to_f32(bits).astype(np.float64)
        elif "embed_positions" in name:
            f = a.astype(np.float32)
            stored[name] = ("F32", f)
            exact[name] = f.astype(np.float64)
        else:
            h = a.astype(np.float16)
            stored[name] = ("F16", h)
            exact[name] = h.astype(np.float64)
    return stored, exact

def write_safetensors(path, stored):
    header, blobs, offset = {"__metadata__": {"format": "pt"}}, [], 0
    for name in sorted(stored):
        dtype, a = stored[name]
        raw = np.ascontiguousarray(a).astype(a.dtype.newbyteorder("<")).tobytes()
        header[name] = {"dtype": dtype, "shape": list(a.shape), "data_offsets": [offset, offset + len(raw)]}
        blobs.append(raw)
        offset += len(raw)
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for b in blobs:
            f.write(b)

# --- reference front end -------------------------------------------------------------------

def hz_to_mel(f):
    f = np.asarray(f, dtype=np.float64)
    mel = 3.0 * f / 200.0
    logstep = math.log(6.4) / 27.0
    return np.where(f >= 1000.0, 15.0 + np.log(np.maximum(f, 1e-12) / 1000.0) / logstep, mel)

def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    logstep = math.log(6.4) / 27.0
    return np.where(m >= 15.0, 1000.0 * np.exp(logstep * (m - 15.0)), 200.0 * m / 3.0)

def mel_filters():
    fft_freqs = np.linspace(0, SAMPLE_RATE / 2, N_FFT // 2 + 1)
    mels = np.linspace(hz_to_mel(0.0), hz_to_mel(8000.0), N_MELS + 2)
    freqs = mel_to_hz(mels)
    diff = np.diff(freqs)
    slopes = freqs[None, :] - fft_freqs[:, None]
    down = -slopes[:, :-2] / diff[:-1]
    up = slopes[:, 2:] / diff[1:]
    fb = np.maximum(0.0, np.minimum(down, up))
    fb *= (2.0 / (freqs[2:N_MELS + 2] - freqs[:N_MELS]))[None, :]
    return fb  # (201, 80)

def log_mel(samples):
    x = np.zeros(CHUNK)
    x[:min(len(samples), CHUNK)] = samples[:CHUNK]
    x = np.pad(x, N_FFT // 2, mode="reflect")
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)
    frames = 1 + (len(x) - N_FFT) // HOP
    spec = np.empty((frames, N_FFT // 2 + 1))
    for t in range(frames):
        spec[t] = np.abs(np.fft.rfft(x[t * HOP:t * HOP + N_FFT] * window)) ** 2
    mel = spec @ mel_filters()
    logm = np.log10(np.maximum(mel, 1e-10))[:-1]
    logm = np.maximum(logm, logm.max() - 8.0)
    return ((logm + 4.0) / 4.0).T  # (80, 3000)

def test_signal(count):
    """The tone-with-noise signal of the service's warm-up, bit for bit in 32-bit floats."""
    out = np.empty(count, dtype=np.float32)
    state = 12345
    for j in range(count):
        tone = np.float32(math.sin(2.0 * j * math.pi * 180.0 / 16000.0))
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        noise = (np.float32(state >> 8) / np.float32(16777216.0) - np.float32(0.5)) * np.float32(0.1)
        out[j] = tone * np.float32(0.2) + noise
    return out

# --- reference model -----------------------------------------------------------------------

def gelu(x):
    from math import erf
    return 0.5 * x * (1.0 + np.vectorize(erf)(x / math.sqrt(2.0)))

def layer_norm(x, w, prefix):
    mu = x.mean(-1, keepdims=True)
    var = ((x - mu) ** 2).mean(-1, keepdims=True)
    return (x - mu) / np.sqrt(var + 1e-5) * w[prefix + ".weight"] + w[prefix + ".bias"]

def linear(x, w, prefix, bias=True):
    y = x @ w[prefix + ".weight"].T
    return y + w[prefix + ".bias"] if bias else y

def conv1d(x, weight, bias, stride):
    # x: (C_in, T), weight: (C_out, C_in, 3), padding 1
    xp = np.pad(x, ((0, 0), (1, 1)))
    t_out = (x.shape[1] + 2 - 3) // stride + 1
    cols = np.stack([xp[:, k:k + stride * (t_out - 1) + 1:stride] for k in range(3)], axis=-1)
    return np.einsum("ctk,ock->ot", cols, weight) + bias[:, None]

def attention(xq, xkv, w, prefix, causal):
    q = linear(xq, w, prefix + ".q_proj")
    k = linear(xkv, w, prefix + ".k_proj", bias=False)
    v = linear(xkv, w, prefix + ".v_proj")
    hd = D_MODEL // HEADS
    out = np.empty_like(q)
    for h in range(HEADS):
        s = slice(h * hd, (h + 1) * hd)
        scores = q[:, s] @ k[:, s].T / math.sqrt(hd)
        if causal:
            scores = scores + np.triu(np.full(scores.shape, -np.inf), 1)
        scores = np.exp(scores - scores.max(-1, keepdims=True))
        scores /= scores.sum(-1, keepdims=True)
        out[:, s] = scores @ v[:, s]
    return linear(out, w, prefix + ".out_proj")

def encoder(mel, w):
    x = gelu(conv1d(mel, w["model.encoder.conv1.weight"], w["model.encoder.conv1.bias"], 1))
    x = gelu(conv1d(x, w["model.encoder.conv2.weight"], w["model.encoder.conv2.bias"], 2)).T
    x = x + w["model.encoder.embed_positions.weight"][:x.shape[0]]
    for i in range(ENC_LAYERS):
        p = f"model.encoder.layers.{i}"
        h = layer_norm(x, w, p + ".self_attn_layer_norm")
        x = x + attention(h, h, w, p + ".self_attn", False)
        h = layer_norm(x, w, p + ".final_layer_norm")
        x = x + linear(gelu(linear(h, w, p + ".fc1")), w, p + ".fc2")
    return layer_norm(x, w, "model.encoder.layer_norm")

def decoder_logits(tokens, enc, w):
    x = w["model.decoder.embed_tokens.weight"][tokens] + w["model.decoder.embed_positions.weight"][:len(tokens)]
    for i in range(DEC_LAYERS):
        p = f"model.decoder.layers.{i}"
        h = layer_norm(x, w, p + ".self_attn_layer_norm")
        x = x + attention(h, h, w, p + ".self_attn", True)
        h = layer_norm(x, w, p + ".encoder_attn_layer_norm")
        x = x + attention(h, enc, w, p + ".encoder_attn", False)
        h = layer_norm(x, w, p + ".final_layer_norm")
        x = x + linear(gelu(linear(h, w, p + ".fc1")), w, p + ".fc2")
    x = layer_norm(x, w, "model.decoder.layer_norm")
    return x @ w["model.decoder.embed_tokens.weight"].T

def log_softmax(z):
    z = z - z.max()
    return z - math.log(np.exp(z).sum())

def greedy(enc, w, vocab, suppress_blank):
    eot = vocab["<|endoftext|>"]
    prefix = [vocab["<|startoftranscript|>"], vocab["<|sv|>"], vocab["<|transcribe|>"], vocab["<|notimestamps|>"]]
    blank = vocab["Ġ"]
    tokens, logprobs, margins = list(prefix), [], []
    first_logits, no_speech = None, None
    for step in range(GREEDY_CAP):
        logits = decoder_logits(np.array(tokens), enc, w)
        if step == 0:
            no_speech = float(np.exp(log_softmax(logits[0]))[vocab["<|nocaptions|>"]])
        z = logits[-1].copy()
        z[eot + 1:] = -np.inf  # special tokens other than the end are never sampled
        if step == 0 and suppress_blank:
            z[blank] = -np.inf
            z[eot] = -np.inf
        if step == 0:
            first_logits = z.copy()
        lp = log_softmax(z)
        order = np.argsort(-z)
        margins.append(float(z[order[0]] - z[order[1]]))
        tok = int(order[0])
        if tok == eot:
            break
        logprobs.append(float(lp[tok]))
        tokens.append(tok)
    return tokens[len(prefix):], logprobs, margins, first_logits, no_speech

def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "tests/fixtures/whisper")
    model_dir = out / "tiny-model"
    model_dir.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(20261215)

    tok, vocab, merges = make_tokenizer()
    (model_dir / "tokenizer.json").write_text(json.dumps(tok, ensure_ascii=False, indent=1))
    vocab_size = len(vocab)
    config = {
        "architectures": ["WhisperForConditionalGeneration"], "model_type": "whisper",
        "activation_function": "gelu", "d_model": D_MODEL, "vocab_size": vocab_size,
        "num_mel_bins": N_MELS, "encoder_layers": ENC_LAYERS, "encoder_attention_heads": HEADS,
        "encoder_ffn_dim": FFN, "decoder_layers": DEC_LAYERS, "decoder_attention_heads": HEADS,
        "decoder_ffn_dim": FFN, "max_source_positions": SOURCE_POSITIONS,
        "max_target_positions": TARGET_POSITIONS, "scale_embedding": False,
        "decoder_start_token_id": vocab["<|startoftranscript|>"], "eos_token_id": vocab["<|endoftext|>"],
        "pad_token_id": vocab["<|endoftext|>"], "bos_token_id": vocab["<|endoftext|>"],
        "begin_suppress_tokens": [vocab["Ġ"], vocab["<|endoftext|>"]], "tie_word_embeddings": True,
        "torch_dtype": "float16",
    }
    (model_dir / "config.json").write_text(json.dumps(config, indent=2))
    stored, w = make_weights(vocab_size, rng)
    write_safetensors(model_dir / "model.safetensors", stored)

    samples = test_signal(27200)  # 1.7 s
    mel = log_mel(samples.astype(np.float64))
    enc = encoder(mel, w)
    tokens, logprobs, margins, first_logits, no_speech = greedy(enc, w, vocab, True)
    warm_tokens, _, warm_margins, _, _ = greedy(enc, w, vocab, False)
    assert min(margins + warm_margins) > 1e-3, "greedy choice too close to call; change the seed"

    mel.astype("<f4")[:, :200].tofile(out / "mel_first200.f32")          # (80, 200)
    mel.sum(axis=0).astype("<f4").tofile(out / "mel_frame_sums.f32")     # (3000,)
    enc.astype("<f4")[::10].tofile(out / "encoder_every10th.f32")        # (150, 64)
    first_logits_finite = np.where(np.isfinite(first_logits), first_logits, -1e30)
    first_logits_finite.astype("<f4").tofile(out / "first_step_logits.f32")
    inv = {i: t for t, i in vocab.items()}
    u2b = {u: b for b, u in bytes_to_unicode().items()}
    text = bytes(u2b[c] for t in tokens for c in inv[t]).decode("utf-8", errors="replace")
    expected = {
        "samples": len(samples), "greedy_cap": GREEDY_CAP,
        "tokens": tokens, "logprobs": logprobs, "no_speech_prob": no_speech,
        "text": text, "tokens_without_blank_suppression": warm_tokens,
        "min_margin": min(margins),
        "encode_examples": {s: [vocab[p] for p in []] for s in []},
    }
    # Reference encodings of the BPE (applied in merge-rank order) for the tokenizer's tests.
    def encode_word(word):
        b2u = bytes_to_unicode()
        parts = [b2u[b] for b in word.encode("utf-8")]
        ranks = {m: i for i, m in enumerate(merges)}
        while len(parts) > 1:
            pairs = [(ranks.get((a, b), 1 << 30), i) for i, (a, b) in enumerate(zip(parts, parts[1:]))]
            rank, i = min(pairs)
            if rank == 1 << 30:
                break
            parts[i:i + 2] = [parts[i] + parts[i + 1]]
        return [vocab[p] for p in parts]
    words = ["hej", " och", " mötet", " budgeten", " fox", " zebra", " år", "!"]
    expected["encode_examples"] = {w_: encode_word(w_) for w_ in words}
    (out / "expected.json").write_text(json.dumps(expected, indent=1, ensure_ascii=False))
    print("wrote", out, "vocab", vocab_size, "tokens", tokens, "min margin %.4f" % min(margins))

if __name__ == "__main__":
    main()
