// Keeps the page's files, so that after one visit the page opens and converts with no network.
// Each file is answered from the cache when it is there and fetched (and kept) when it is not;
// a new version of the page names a new cache.
const cacheName = "tembro-page-v1";
const files = ["./", "index.html", "app.js", "worker.js", "style.css", "tembro_web.js", "tembro_web.wasm",
               "vendor/fflate.js", "sample.jpg"];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(files)).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    caches.keys()
      .then((names) => Promise.all(names.filter((n) => n !== cacheName).map((n) => caches.delete(n))))
      .then(() => self.clients.claim()));
});

self.addEventListener("fetch", (event) => {
  if (event.request.method !== "GET") return;
  event.respondWith(
    caches.open(cacheName).then((cache) =>
      cache.match(event.request).then((hit) => hit || fetch(event.request).then((response) => {
        if (response.ok && new URL(event.request.url).origin === self.location.origin) cache.put(event.request, response.clone());
        return response;
      }))));
});
