"""Reads one RFC 5322 message with Python's standard email package and prints
what an independent parser sees, as JSON: the decoded headers in order, the
raw header lines, and every MIME part (type, charset, transfer encoding,
Content-ID, disposition, file name, decoded text or SHA-256 of the bytes),
plus the parser's defects."""
import email
import email.policy
import hashlib
import json
import sys


def part_info(part):
    info = {
        "type": part.get_content_type(),
        "charset": part.get_content_charset(),
        "cte": (part.get("Content-Transfer-Encoding") or "").lower(),
        "cid": part.get("Content-ID"),
        "disposition": part.get_content_disposition(),
        "filename": part.get_filename(),
        "defects": [type(d).__name__ for d in part.defects],
    }
    if part.is_multipart():
        info["parts"] = [part_info(p) for p in part.iter_parts()]
    else:
        payload = part.get_payload(decode=True) or b""
        if part.get_content_maintype() == "text":
            info["text"] = payload.decode(part.get_content_charset() or "ascii")
        info["sha256"] = hashlib.sha256(payload).hexdigest()
    return info


def main():
    raw = open(sys.argv[1], "rb").read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    head = raw.split(b"\r\n\r\n", 1)[0].decode("ascii", "replace")
    out = {
        "headers": [[k, str(v)] for k, v in msg.items()],
        "raw_header": head,
        "bare_lf": b"\n" in raw.replace(b"\r\n", b""),
        "long_lines": [len(l) for l in raw.split(b"\r\n") if len(l) > 998],
        "root": part_info(msg),
        "defects": [type(d).__name__ for d in msg.defects],
    }
    json.dump(out, sys.stdout)


main()
