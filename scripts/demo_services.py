"""The remote services scripts/demo-turn points Tavro Lite at, and loopback stand-ins for them.

The demo uses the hosted AI service and the share service the build is configured with (the
TAVRO_… environment variables, else the defaults compiled into the build) when they answer.
Where they cannot be reached, for example on a machine without network, it starts the stand-ins
below instead: small HTTP servers on 127.0.0.1 that speak the same protocols and answer every
request the storyboard task makes in a plausible way, so the demo still ends with a storyboard.
"""
import json
import os
import re
import threading
import urllib.error
import urllib.request
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# A host under the reserved .invalid domain: the stand-in's links look like hosted ones and pass
# the app's link checks, yet can never be mistaken for, or reach, a real share.
STAND_IN_PUBLIC_HOST = "share.stand-in.invalid"


def configured_services(binary):
    """The AI base URL, share base URL and share public host the app will use: the environment's,
    else the defaults in the build's generated config header (found beside the binary)."""
    defaults = {}
    folder = os.path.dirname(os.path.abspath(binary))
    for _ in range(4):
        header = os.path.join(folder, "generated", "core", "config_defaults.h")
        if os.path.isfile(header):
            with open(header) as text:
                defaults = dict(re.findall(r'^#define TAVRO_DEFAULT_(\w+) "(.*)"$', text.read(), re.MULTILINE))
            break
        folder = os.path.dirname(folder)
    return {
        "ai": os.environ.get("TAVRO_AI_BASE_URL") or defaults.get("AI_BASE_URL", ""),
        "share": os.environ.get("TAVRO_SHARE_BASE_URL") or defaults.get("SHARE_BASE_URL", ""),
        "public_host": os.environ.get("TAVRO_SHARE_PUBLIC_HOST") or defaults.get("SHARE_PUBLIC_HOST", ""),
    }


def probe(urls, seconds=2.5):
    """{url: None when an HTTP server answered (any status), else why it could not be reached}.
    All probes run at once and none takes longer than `seconds`, name look-ups included."""
    results = {url: f"no answer within {seconds:g} s" for url in urls}

    def one(url):
        if not url.startswith(("http://", "https://")):
            results[url] = "not an http(s) address"
            return
        try:
            with urllib.request.urlopen(urllib.request.Request(url, method="GET"), timeout=seconds):
                pass
            results[url] = None
        except urllib.error.HTTPError:
            results[url] = None  # a status of any kind is an answer
        except (urllib.error.URLError, OSError, ValueError) as error:
            reason = getattr(error, "reason", error)
            results[url] = str(reason) or type(reason).__name__

    threads = [threading.Thread(target=one, args=(url,), daemon=True) for url in set(urls) if url]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(seconds + 0.5)
    return results


# --- what the hosted AI stand-in answers ------------------------------------------------------

WORD = re.compile(r"\[(\d+) @ (\d+)\u2013(\d+)ms\] (\S+)")
TIMELINE_END = re.compile(r"timeline end including audio timestamp rounding: (\d+)ms")
ISSUE_ID = re.compile(r"Review ONLY issue_id=(\d+)")
CLEAN_FRAME = re.compile(r"Frame ID (\d+): CLEAN screenshot at (\d+)ms")
FRAME_SOURCE = re.compile(r"Frame (\d+) at \d+ms\. Source: (.*?)\. Red marker")
PICKS = re.compile(r"Selected frame IDs by issue index: (.*)")


def intent_map(text):
    """Stage 1: one issue covering every spoken word and the whole timeline."""
    words = WORD.findall(text)
    end = TIMELINE_END.search(text)
    if not words or not end:
        return "[]", "no words to map: no issue"
    spoken = " ".join(word for _, _, _, word in words)
    issue = {"target": "what the pointer marked while the request was spoken", "observation": "pointed at",
             "requested_change": spoken, "speech_ranges": [{"start": 0, "end": len(words) - 1}],
             "visual_ranges": [{"from_ms": 0, "to_ms": int(end.group(1))}], "uncertainty": ""}
    return json.dumps([issue]), f"one issue over words 0-{len(words) - 1} and 0-{end.group(1)} ms"


def issue_review(text, window_title=""):
    """Stage 2: one verified frame for the issue, the middle one of those showing the demo's window
    (of all offered frames when none does)."""
    issue = int(ISSUE_ID.search(text).group(1))
    offered = [int(frame) for frame, _ in CLEAN_FRAME.findall(text)]
    if not offered:
        return "[]", f"issue {issue}: no frame offered"
    sources = dict((int(frame), source) for frame, source in FRAME_SOURCE.findall(text))
    showing = [f for f in offered if window_title and window_title in sources.get(f, "")] or offered
    frame = showing[len(showing) // 2]
    pick = {"issue_id": issue, "frame": frame, "target_verified": True,
            "evidence": f"frame {frame} shows {sources.get(frame) or 'the window'} under the pointer"}
    return json.dumps([pick]), f"issue {issue}: picked frame {frame} of the {len(offered)} offered"


def final_review(text):
    """Stage 3: one group per issue with its first picked frame."""
    found = PICKS.search(text)
    picks = json.loads(found.group(1)) if found else []
    groups = [{"issues": [k], "frames": frames[:1],
               "reason": "shows the target the request is about" if frames else "no verified frame"}
              for k, frames in enumerate(picks)]
    return json.dumps(groups), f"{len(groups)} group(s), frames {[g['frames'] for g in groups]}"


def recent_activity(text):
    """The one-sentence summary of the screens before the turn, from their first line."""
    screens = text.split("\n\n", 1)[1] if "\n\n" in text else ""
    first = next((line.strip() for line in screens.splitlines() if line.strip()), "")
    first = " ".join(first.split())[:80]
    reply = f"I was looking at a window headed \"{first}\"." if first else "I was looking at my desktop."
    return reply, "summary of the screens before the turn"


def answer(body, window_title=""):
    """(reply text, a short description of it, what was asked) for one /v1/messages body."""
    content = body["messages"][0]["content"]
    if isinstance(content, str):
        if content.startswith("These are OCR text snapshots"):
            return (*recent_activity(content), "recent activity")
        if content.startswith("You are classifying short voice transcripts"):
            return "AGENT", "keeps the app's own routing", "note or task?"
        return "[]", "nothing", "other request"
    text = "\n".join(block.get("text", "") for block in content if block.get("type") == "text")
    images = sum(1 for block in content if block.get("type") == "image")
    if "Review the storyboard as ONE coherent request" in text:
        return (*final_review(text), f"final review ({images} images)")
    if ISSUE_ID.search(text):
        return (*issue_review(text, window_title), f"issue review ({images} images)")
    if "Build an INTENT MAP" in text:
        return (*intent_map(text), f"intent map ({images} images)")
    return "[]", "nothing", f"other request ({images} images)"


def share_links(body, public_host):
    """The links the share service returns for an uploaded storyboard."""
    base = f"https://{public_host}/shared/v1/{uuid.uuid4()}/"
    scenes = len(body.get("scenes") or [])
    return {"index_url": base + "storyboard.txt", "pdf_url": base + "storyboard.pdf",
            "image_urls": [f"{base}shot-{i}.jpg" for i in range(scenes)]}


# --- the servers ------------------------------------------------------------------------------

class _StandIn:
    """A loopback HTTP server on its own thread; `say` prints one line of what it did."""
    label = "stand-in"

    def __init__(self, say):
        self.say = say
        stand_in = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                length = int(self.headers.get("content-length") or 0)
                try:
                    body = json.loads(self.rfile.read(length))
                    status, reply = stand_in.handle(self.path, body)
                except (ValueError, KeyError, IndexError, TypeError, AttributeError) as error:
                    status, reply = 400, {"error": f"unreadable request: {error}"}
                data = json.dumps(reply).encode()
                self.send_response(status)
                self.send_header("content-type", "application/json")
                self.send_header("content-length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                self.send_response(404)
                self.send_header("content-length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class AiStandIn(_StandIn):
    """POST /v1/messages, answering the storyboard review's stages, the recent-activity summary
    and the note-or-task question."""
    label = "AI stand-in"

    def __init__(self, say, window_title=""):
        self.window_title = window_title
        super().__init__(say)

    def handle(self, path, body):
        if path != "/v1/messages":
            return 404, {"error": "not found"}
        text, note, asked = answer(body, self.window_title)
        self.say(f"    [{self.label}] {asked}: {note}")
        return 200, {"type": "message", "role": "assistant", "content": [{"type": "text", "text": text}],
                     "stop_reason": "end_turn"}


class ShareStandIn(_StandIn):
    """POST /v1/storyboards, answering links on `public_host` for every scene sent."""
    label = "share stand-in"

    def __init__(self, say, public_host=STAND_IN_PUBLIC_HOST):
        self.public_host = public_host
        super().__init__(say)

    def handle(self, path, body):
        if path != "/v1/storyboards":
            return 404, {"error": "not found"}
        links = share_links(body, self.public_host)
        pdf_kb = len(body.get("pdf_base64") or "") * 3 // 4 // 1024
        self.say(f"    [{self.label}] storyboard received ({len(links['image_urls'])} scene(s), PDF {pdf_kb} KB): "
                 f"{links['index_url']}")
        return 200, links
