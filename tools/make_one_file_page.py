#!/usr/bin/env python3
"""Makes the page as one HTML file that works opened straight from disk (file://):
  tools/make_one_file_page.py SITE-FOLDER
writes SITE-FOLDER/tembro.html from the folder's page: the stylesheet, the zip library and the
page's script inline, and the worker (its script, the module's script and the module's bytes in
base64) inside the page, started from a blob URL, which a page opened from disk may start."""
import base64
import pathlib
import re
import sys

site = pathlib.Path(sys.argv[1])
read = lambda name: (site / name).read_text(encoding="utf-8")


def inline(text):
    # Only "</script" could end an inline script early.
    assert not re.search(r"</script", text, re.IGNORECASE), "a script holds </script"
    return text


page = read("index.html")
wasm = base64.b64encode((site / "tembro_web.wasm").read_bytes()).decode("ascii")
worker = "self.tembroWasmBase64 = \"" + wasm + "\";\n" + read("tembro_web.js") + "\n" + read("worker.js")
starter = ('self.tembroWorkerUrl = URL.createObjectURL(new Blob([document.getElementById("tembro-worker").textContent], '
           '{ type: "text/javascript" }));')
page = page.replace('<link rel="stylesheet" href="style.css">', "<style>\n" + read("style.css") + "</style>")
page = page.replace('<script src="vendor/fflate.js"></script>', "<script>\n" + inline(read("vendor/fflate.js")) + "\n</script>")
page = page.replace('<script src="app.js"></script>',
                    '<script type="text/plain" id="tembro-worker">\n' + inline(worker) + "\n</script>\n"
                    "<script>\n" + starter + "\n</script>\n<script>\n" + inline(read("app.js")) + "\n</script>")
assert 'src="' not in page and 'href="style.css"' not in page, "a file is still referred to"
(site / "tembro.html").write_text(page, encoding="utf-8")
print(site / "tembro.html")
