#!/usr/bin/env python3
"""make_seeds.py -- writes the fuzzers' seed corpora, so that a short run
starts from real structure rather than noise.

    make_seeds.py OUT_DIR

OUT_DIR/fuzz_walker/: small archives as the walker meets them (stored,
deflated, LZMA, folders, nested too, a data descriptor, traditional encryption with the
fuzzer's password "fuzz", WinZip AES-256 (AE-2 and AE-1, a stored and a
deflated entry, one with a wrong code), an empty archive), each behind the fuzzer's
options byte. OUT_DIR/fuzz_inflate/: raw deflate streams of every block
kind (stored, fixed, dynamic, several blocks with flush points), each at
most the fuzzer's 4,096-byte input cap. OUT_DIR/fuzz_lzma/: ZIP LZMA entry
data (the 9-byte header and a raw LZMA1 stream with its end marker) behind
the fuzzer's two run bytes. Everything is made here from Python's zipfile,
zlib and lzma, deterministically; nothing is checked in.
"""

import ctypes
import ctypes.util
import hashlib
import hmac
import io
import lzma
import os
import struct
import sys
import zipfile
import zlib

PASSWORD = b"fuzz"  # what fuzz_walker gives when its options byte asks for one
INFLATE_INPUT_CAP = 4096


def text(n, seed=1):
    words = [b"deflate ", b"window ", b"archive ", b"stub\n", b"length ", b"0123 "]
    out = bytearray()
    while len(out) < n:
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        out += words[seed % len(words)]
    return bytes(out[:n])


def noise(n, seed=7):
    out = bytearray()
    for _ in range(n):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(seed >> 16 & 0xFF)
    return bytes(out)


def raw_deflate(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, flush_every=0):
    packer = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    if not flush_every:
        return packer.compress(data) + packer.flush()
    out = b""
    for at in range(0, len(data), flush_every):
        out += packer.compress(data[at : at + flush_every]) + packer.flush(zlib.Z_FULL_FLUSH)
    return out + packer.flush()


def zip_of(entries, streamed=False):
    """entries: (name, data, method); streamed: written as to a pipe, so each
    file entry gets a data descriptor."""
    buffer = io.BytesIO()

    class Unseekable(io.RawIOBase):
        def writable(self):
            return True

        def write(self, b):
            return buffer.write(b)

    target = Unseekable() if streamed else buffer
    with zipfile.ZipFile(target, "w") as z:
        for name, data, method in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 2, 29, 12, 30, 58))
            info.compress_type = method
            z.writestr(info, data)
    return buffer.getvalue()


class ZipCrypto:
    """The traditional PKWARE encryption, from the published algorithm."""

    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for c in password:
            self.update(c)

    @staticmethod
    def crc(register, byte):
        return zlib.crc32(bytes([byte]), register ^ 0xFFFFFFFF) ^ 0xFFFFFFFF

    def update(self, c):
        k0, k1, k2 = self.keys
        k0 = self.crc(k0, c)
        k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k2 = self.crc(k2, k1 >> 24)
        self.keys = [k0, k1, k2]

    def encrypt(self, plain):
        out = bytearray()
        for p in plain:
            t = self.keys[2] | 2
            out.append(p ^ ((t * (t ^ 1)) >> 8 & 0xFF))
            self.update(p)
        return bytes(out)


def encrypted_zip(name, data):
    """One deflated entry sealed with PASSWORD, its local and central headers
    and the end record, written field by field."""
    crc = zlib.crc32(data)
    body = raw_deflate(data)
    sealer = ZipCrypto(PASSWORD)
    payload = sealer.encrypt(bytes(range(11)) + bytes([crc >> 24])) + sealer.encrypt(body)
    fields = (20, 1, 8, 0x6000, 0x5821, crc, len(payload), len(data), len(name), 0)
    local = b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", *fields) + name
    central = (b"PK\x01\x02" + struct.pack("<HHHHHHIIIHHHHHII", 20, *fields, 0, 0, 0, 0, 0)
               + name)
    archive = local + payload
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central), len(archive), 0)
    return archive + central + end


def aes256_blocks(key, blocks):
    """AES-256 of each 16-byte block, from OpenSSL's libcrypto as a black
    box (Python has no AES of its own)."""
    crypto = ctypes.CDLL(ctypes.util.find_library("crypto"))
    crypto.EVP_CIPHER_CTX_new.restype = ctypes.c_void_p
    crypto.EVP_aes_256_ecb.restype = ctypes.c_void_p
    ctx = ctypes.c_void_p(crypto.EVP_CIPHER_CTX_new())
    crypto.EVP_EncryptInit_ex(ctx, ctypes.c_void_p(crypto.EVP_aes_256_ecb()), None, key, None)
    crypto.EVP_CIPHER_CTX_set_padding(ctx, 0)
    out = ctypes.create_string_buffer(len(blocks) + 16)
    made = ctypes.c_int(0)
    crypto.EVP_EncryptUpdate(ctx, out, ctypes.byref(made), blocks, len(blocks))
    crypto.EVP_CIPHER_CTX_free(ctx)
    return out.raw[:made.value]


def aes_zip(name, data, deflate=True, version=2, bad_code=False):
    """One entry sealed with PASSWORD as WinZip AES-256 (AE-1 or AE-2): a
    fixed salt, so that the seeds come out the same every time."""
    body = raw_deflate(data) if deflate else data
    salt = bytes(range(16))
    keys = hashlib.pbkdf2_hmac("sha1", PASSWORD, salt, 1000, 66)
    counters = b"".join(struct.pack("<Q8x", n + 1) for n in range((len(body) + 15) // 16))
    stream = aes256_blocks(keys[:32], counters)
    cipher = bytes(a ^ b for a, b in zip(body, stream))
    code = hmac.new(keys[32:64], cipher, "sha1").digest()[:10]
    if bad_code:
        code = bytes([code[0] ^ 1]) + code[1:]
    payload = salt + keys[64:] + cipher + code
    crc = zlib.crc32(data) if version == 1 else 0
    extra = struct.pack("<HHHHBH", 0x9901, 7, version, 0x4541, 3, 8 if deflate else 0)
    fields = (51, 1, 99, 0x6000, 0x5821, crc, len(payload), len(data), len(name), len(extra))
    local = b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", *fields) + name + extra
    central = (b"PK\x01\x02" + struct.pack("<HHHHHHIIIHHHHHII", 51, *fields, 0, 0, 0, 0, 0)
               + name + extra)
    archive = local + payload
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central), len(archive), 0)
    return archive + central + end


def walker_seeds():
    d = zipfile.ZIP_DEFLATED
    s = zipfile.ZIP_STORED
    small = zip_of([("a.txt", b"stored bytes", s), ("dir/b.txt", text(3000), d),
                    ("empty/", b"", s), ("tree/branch/", b"", s), ("empty.txt", b"", s)])
    big = zip_of([("big.bin", text(70000) + noise(3000), d), ("n" * 200, b"x", s)])
    # options: bit 0 password, bit 1 overwrite all, bit 2 meter, bits 3-4 the
    # overwrite answer, bit 6 a data offset of 1
    return {
        "small": b"\x00" + small,
        "small-overwrite-meter": b"\x06" + small,
        "small-answer-no": b"\x08" + small,
        "big": b"\x02" + big,
        "streamed": b"\x02" + zip_of([("s.txt", text(500), d)], streamed=True),
        "encrypted": b"\x03" + encrypted_zip(b"secret.txt", text(2000)),
        "encrypted-no-password": b"\x02" + encrypted_zip(b"secret.txt", text(200)),
        "aes-ae2": b"\x03" + aes_zip(b"aes.txt", text(2000)),
        "aes-ae1-stored": b"\x03" + aes_zip(b"aes.bin", noise(300), deflate=False, version=1),
        "aes-bad-code": b"\x03" + aes_zip(b"aes.txt", text(100), bad_code=True),
        "offset": b"\x42" + b"X" + small,
        "empty": b"\x00" + zip_of([]),
        "lzma": b"\x02" + zip_of([("l.txt", text(5000), zipfile.ZIP_LZMA),
                                   ("s.txt", b"stored", s)]),
    }


def inflate_seeds():
    seeds = {
        "stored": raw_deflate(text(1000), level=0),
        "fixed": raw_deflate(text(300), strategy=zlib.Z_FIXED),
        "dynamic": raw_deflate(text(20000), level=9),
        "huffman-only": raw_deflate(noise(1500), strategy=zlib.Z_HUFFMAN_ONLY),
        "rle": raw_deflate(b"a" * 3000 + noise(500), strategy=zlib.Z_RLE),
        "flushed": raw_deflate(text(6000), flush_every=700),
        "far-matches": raw_deflate(noise(2000) + text(20000) + noise(2000), level=9),
        "empty": raw_deflate(b""),
    }
    for name, stream in seeds.items():
        assert len(stream) <= INFLATE_INPUT_CAP, name
    return seeds


def lzma_entry(data, preset=6, lc=3, lp=0, pb=2, claimed=None):
    """A ZIP LZMA entry's data behind the three run bytes of fuzz_lzma
    that give its size, the end marker allowed and a window larger than
    the entry; CLAIMED is a dictionary size for the header other than
    the one the stream was made with."""
    size = len(data)
    assert size < 1 << 18
    dictionary = 1 << 16
    stream = lzma.compress(data, format=lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA1, "preset": preset, "dict_size": dictionary,
         "lc": lc, "lp": lp, "pb": pb}])
    run = bytes([(size >> 16) << 6 | 3, size & 0xFF, (size >> 8) & 0xFF])
    header = bytes([9, 20, 5, 0, (pb * 5 + lp) * 9 + lc]) + struct.pack("<I", claimed or dictionary)
    return run + header + stream


def lzma_seeds():
    seeds = {
        "text": lzma_entry(text(20000)),
        "noise": lzma_entry(noise(1500)),
        "mixed": lzma_entry(noise(700) + text(9000) + noise(700) + b"abcd" * 100),
        "fast": lzma_entry(text(3000), preset=0),
        "positions": lzma_entry(text(5000), lc=0, lp=2, pb=4),
        # the reference decoder must not allocate what the header claims
        "huge-dictionary": lzma_entry(text(3000), claimed=0xFFFFFFFF),
    }
    for name, entry in seeds.items():
        assert len(entry) <= INFLATE_INPUT_CAP, name
    return seeds


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for fuzzer, seeds in (("fuzz_walker", walker_seeds()), ("fuzz_inflate", inflate_seeds()),
                          ("fuzz_lzma", lzma_seeds())):
        folder = os.path.join(sys.argv[1], fuzzer)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
