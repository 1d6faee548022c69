#!/usr/bin/env python3
"""Makes the tiny Qwen3 test model and its expected outputs.

Writes tests/fixtures/inference/tiny-qwen3/: config.json, model.safetensors (4-bit, group 64, the
layout of the mlx-community models), tokenizer.json and tokenizer_config.json (a small byte-level
BPE in the real format with Qwen's pre-tokenisation and special tokens), and expected.json with
logits and greedy continuations computed by the MLX reference (mlx, mlx-lm) and token ids computed
by the `tokenizers` package.

The model is trained (a few hundred steps on the corpus below, as chat turns that repeat the
user's text and as plain text), so its weights, norms and logits have a trained model's scale and
its greedy choices a trained model's margins. Random weights give near ties between the two most
likely tokens, which the rounding of the int8 products flips; a trained model's greedy tokens
survive it, so the runtime's every kernel path is held to them. The script checks that: it runs
the greedy continuations again with each quantised product's inputs rounded as the int8 kernels
round them, and refuses a model whose tokens change.

Needs: pip install "mlx[cpu]" mlx-lm tokenizers numpy. Deterministic (fixed seeds, about three
minutes on four cores). Run once; the output is committed.
"""
import json
import os
import sys

import mlx.core as mx
import mlx.nn as nn
import mlx.optimizers as optim
import numpy as np
from mlx.utils import tree_flatten
from mlx_lm.models import cache as mlx_cache
from mlx_lm.models import qwen3
from tokenizers import Regex, Tokenizer, decoders, models, normalizers, pre_tokenizers, trainers

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "tests", "fixtures", "inference", "tiny-qwen3")

QWEN_SPLIT = (r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|"
              r"\s*[\r\n]+|\s+(?!\S)|\s+")

CORPUS = [
    "Hello there, how are you today? I'm fine, thanks. We'll meet at 10:30 tomorrow.",
    "The quick brown fox jumps over the lazy dog. It's a test of the tokenizer.",
    "Hej! Hur mår du? Jag mår bra, tack. Vi ses på fredag klockan tre.",
    "Räksmörgås, ölkorv och äppelpaj är gott. Åsa och Örjan bor i Göteborg.",
    "Please remove filler words like um and uh, fix punctuation and keep the meaning.",
    "def main():\n    return 42\n\n\nif x  ==  y:\n\tprint('ok')\n",
    "Emoji 😀 🎉 👍🏽 and symbols: €, ©, →, ✓. Numbers 1234567890 and 3.14159.",
    "Rewrite the transcript. <<<TRANSCRIPT\nso um I think we should uh go\nTRANSCRIPT>>>",
    "Now reply with the rewritten transcript and nothing else.",
] * 20

TRAIN_STEPS, TRAIN_WINDOW, TRAIN_BATCH, LEARNING_RATE = 400, 64, 4, 3e-3
SPECIALS = ["<|endoftext|>", "<|im_start|>", "<|im_end|>"]
NON_SPECIAL_ADDED = ["<think>", "</think>"]


def build_tokenizer(vocab_size):
    tok = Tokenizer(models.BPE(unk_token=None, fuse_unk=False, byte_fallback=False))
    tok.normalizer = normalizers.NFC()
    tok.pre_tokenizer = pre_tokenizers.Sequence([
        pre_tokenizers.Split(Regex(QWEN_SPLIT), behavior="isolated", invert=False),
        pre_tokenizers.ByteLevel(add_prefix_space=False, trim_offsets=False, use_regex=False),
    ])
    tok.decoder = decoders.ByteLevel(add_prefix_space=False, trim_offsets=False, use_regex=False)
    trainer = trainers.BpeTrainer(vocab_size=vocab_size, min_frequency=2, show_progress=False,
                                  initial_alphabet=pre_tokenizers.ByteLevel.alphabet(), special_tokens=[])
    tok.train_from_iterator(CORPUS, trainer=trainer)
    from tokenizers import AddedToken
    tok.add_special_tokens([AddedToken(s, special=True, normalized=False) for s in SPECIALS])
    tok.add_tokens([AddedToken(s, special=False, normalized=False) for s in NON_SPECIAL_ADDED])
    return tok


def render_chat(user_text):
    # The Qwen3 chat template for one user message with thinking disabled.
    return ("<|im_start|>user\n" + user_text + "<|im_end|>\n<|im_start|>assistant\n"
            "<think>\n\n</think>\n\n")


MARGINS = []  # per greedy step: the two most likely tokens' distance in standard deviations of the logits


def greedy(model, prompt_ids, max_tokens, eos_ids, margins=None):
    cache = mlx_cache.make_prompt_cache(model)
    logits = model(mx.array([prompt_ids]), cache=cache)
    out = []
    last = logits[0, -1]
    first_logits = np.array(last.astype(mx.float32)).tolist()
    for _ in range(max_tokens):
        values = np.array(last.astype(mx.float32))
        if margins is not None:
            top = np.sort(values)
            margins.append(float((top[-1] - top[-2]) / values.std()))
        t = int(values.argmax())
        out.append(t)
        if t in eos_ids:
            break
        logits = model(mx.array([[t]]), cache=cache)
        last = logits[0, -1]
    return out, first_logits


def train(model, tok):
    """Next-token training on the corpus: each text as a chat turn the assistant repeats, and as
    plain text; windows drawn at fixed seeds."""
    stream = []
    for text in CORPUS[:9]:
        stream += tok.encode(render_chat(text) + text + "<|im_end|>\n").ids
        stream += tok.encode(text + " ").ids
    stream = np.array(stream * 4)
    opt = optim.AdamW(learning_rate=LEARNING_RATE, weight_decay=0.01)
    step = nn.value_and_grad(model, lambda m, x, y: nn.losses.cross_entropy(m(x), y).mean())
    for _ in range(TRAIN_STEPS):
        starts = np.random.randint(0, len(stream) - TRAIN_WINDOW - 1, TRAIN_BATCH)
        x = mx.array(np.stack([stream[s:s + TRAIN_WINDOW] for s in starts]))
        y = mx.array(np.stack([stream[s + 1:s + TRAIN_WINDOW + 1] for s in starts]))
        loss, grads = step(model, x, y)
        opt.update(model, grads)
        mx.eval(model.parameters(), opt.state)
    print("training loss %.3f after %d steps" % (float(loss), TRAIN_STEPS))


class Int8Inputs:
    """Within it every quantised product's inputs are rounded as the int8 kernels round them: per
    block of `block` inputs a scale max|x| / 127 and codes round-to-even(x / scale); with `tiles`,
    passes of 16 tokens and more per group of 64 (the AMX tiles)."""

    def __init__(self, block, tiles=False):
        self.block, self.tiles = block, tiles

    def round(self, x):
        block = 64 if self.tiles and x.shape[-2] >= 16 else self.block
        blocks = x.astype(mx.float32).reshape(*x.shape[:-1], x.shape[-1] // block, block)
        scale = mx.max(mx.abs(blocks), axis=-1, keepdims=True) / 127.0
        codes = mx.round(blocks / mx.where(scale > 0, scale, 1.0))
        return (codes * scale).reshape(x.shape).astype(x.dtype)

    def __enter__(self):
        self.linear, self.head = nn.QuantizedLinear.__call__, nn.QuantizedEmbedding.as_linear
        linear, head, rounded = self.linear, self.head, self.round
        nn.QuantizedLinear.__call__ = lambda layer, x: linear(layer, rounded(x))
        nn.QuantizedEmbedding.as_linear = lambda layer, x: head(layer, rounded(x))

    def __exit__(self, *exc):
        nn.QuantizedLinear.__call__, nn.QuantizedEmbedding.as_linear = self.linear, self.head


def main():
    os.makedirs(OUT, exist_ok=True)
    mx.random.seed(11)
    np.random.seed(11)

    tok = build_tokenizer(vocab_size=600)
    base_vocab = tok.get_vocab_size()
    vocab = ((base_vocab + 63) // 64) * 64
    tok.save(os.path.join(OUT, "tokenizer.json"))
    ids = {s: tok.token_to_id(s) for s in SPECIALS + NON_SPECIAL_ADDED}

    cfg = {
        "architectures": ["Qwen3ForCausalLM"],
        "model_type": "qwen3",
        "hidden_size": 128,
        "intermediate_size": 320,
        "num_hidden_layers": 3,
        "num_attention_heads": 4,
        "num_key_value_heads": 2,
        "head_dim": 32,
        "rms_norm_eps": 1e-6,
        "rope_theta": 1000000.0,
        "max_position_embeddings": 4096,
        "tie_word_embeddings": True,
        "vocab_size": vocab,
        "bos_token_id": ids["<|endoftext|>"],
        "eos_token_id": ids["<|im_end|>"],
        "torch_dtype": "bfloat16",
        "quantization": {"group_size": 64, "bits": 4},
    }
    args = qwen3.ModelArgs(**{k: v for k, v in cfg.items()
                              if k in qwen3.ModelArgs.__dataclass_fields__})
    model = qwen3.Model(args)
    # A trained model's token embeddings are small beside its other weights.
    model.model.embed_tokens.weight = 0.05 * mx.random.normal(model.model.embed_tokens.weight.shape)
    train(model, tok)
    model.set_dtype(mx.bfloat16)
    nn.quantize(model, group_size=64, bits=4)
    weights = dict(tree_flatten(model.parameters()))
    mx.save_safetensors(os.path.join(OUT, "model.safetensors"), weights, metadata={"format": "mlx"})

    with open(os.path.join(OUT, "config.json"), "w") as f:
        json.dump(cfg, f, indent=2)
    with open(os.path.join(OUT, "tokenizer_config.json"), "w") as f:
        json.dump({
            "tokenizer_class": "Qwen2Tokenizer",
            "eos_token": "<|im_end|>",
            "pad_token": "<|endoftext|>",
            "bos_token": None,
            "model_max_length": 131072,
            "chat_template": "{# data only: the runtime renders the Qwen3 chat prompt itself #}",
        }, f, indent=2)

    # The reference computes in float32 from exactly the stored (bf16) values.
    ref = qwen3.Model(args)
    nn.quantize(ref, group_size=64, bits=4)
    ref.load_weights(list(mx.load(os.path.join(OUT, "model.safetensors")).items()))
    ref.set_dtype(mx.float32)
    # set_dtype leaves the u32 codes alone and widens scales, biases and norms.
    eos = {ids["<|im_end|>"], ids["<|endoftext|>"]}

    cases = []
    for text in ["Hello there, how are you today?",
                 "Hej! Hur mår du? Vi ses på fredag.",
                 "so um I think we should uh go"]:
        prompt = render_chat(text)
        pids = tok.encode(prompt).ids
        out, logits = greedy(ref, pids, 24, eos, MARGINS)
        cases.append({"user": text, "prompt": prompt, "prompt_ids": pids, "greedy": out,
                      "first_logits": logits})

    # A prompt longer than one prefill step (512).
    long_text = " ".join(CORPUS[:40])
    long_ids = tok.encode(render_chat(long_text)).ids
    assert len(long_ids) > 600, len(long_ids)
    out, logits = greedy(ref, long_ids, 8, eos, MARGINS)
    cases.append({"user": long_text, "prompt": render_chat(long_text), "prompt_ids": long_ids,
                  "greedy": out, "first_logits": logits})

    for rounding in (Int8Inputs(8), Int8Inputs(8, tiles=True)):
        with rounding:
            for c in cases:
                again, _ = greedy(ref, c["prompt_ids"], len(c["greedy"]), eos)
                if again != c["greedy"]:
                    sys.exit("the int8 rounding changes the greedy tokens of %d prompt tokens: %s, not %s"
                             % (len(c["prompt_ids"]), again, c["greedy"]))

    strings = [
        "Hello world",
        "Hello there, how are you today? I'm fine.",
        "Hej! Hur mår du? Räksmörgås på fredag.",
        "Åsa och Örjan bor i Göteborg",
        "Emoji 😀 🎉 👍🏽 done",
        "  leading spaces and   runs   of spaces  ",
        "tabs\tand\nnew\n\nlines\r\n end",
        "Numbers 1234567890 and 3.14159",
        "it's we'll they're I'M you'VE",
        "<|im_start|>user\nhi<|im_end|>\n<|im_start|>assistant\n",
        "<think>\n\n</think>\n\nanswer",
        "e\u0301 composed: \u00e9 (NFC)",
        "unknown-ish: Ωμέγα 漢字 ﷽",
        "",
        "   ",
        "\n",
    ]
    tok_cases = [{"text": s, "ids": tok.encode(s).ids} for s in strings]

    with open(os.path.join(OUT, "expected.json"), "w") as f:
        json.dump({"special_ids": ids, "generation": cases, "tokenizer": tok_cases,
                   "min_margin": min(MARGINS)}, f)
    print("vocab", vocab, "files in", OUT, "smallest top-2 margin %.3f standard deviations" % min(MARGINS))
    for c in cases:
        print(len(c["prompt_ids"]), c["greedy"])


if __name__ == "__main__":
    sys.exit(main())
