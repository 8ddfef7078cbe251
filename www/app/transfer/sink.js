// Where the opened bytes of one received file gather. Plain bytes arrive one record
// (64 KiB) at a time; keeping each as its own array would hold the whole file in the page's
// memory, so every 16 MiB the pending arrays are folded into one Blob, which the browser
// may keep outside the page (on disk for large files).

export const SINK_FLUSH = 16 << 20;

export class Sink {
  constructor(size) {
    this.size = size;
    this.got = 0;
    this.blobs = [];
    this.pending = [];
    this.pendingBytes = 0;
    this.empty = false; // the single record of a 0-byte file arrived
  }

  push(bytes) {
    if (this.size === 0 && bytes.length === 0) this.empty = true;
    if (!bytes.length) return;
    this.pending.push(bytes);
    this.pendingBytes += bytes.length;
    this.got += bytes.length;
    if (this.pendingBytes >= SINK_FLUSH) this.fold();
  }

  // Plain bytes that arrive already folded (opened in a worker): `bytes` of them in `blob`.
  pushBlob(blob, bytes) {
    this.fold();
    this.blobs.push(blob);
    this.got += bytes;
  }

  fold() {
    if (!this.pending.length) return;
    this.blobs.push(new Blob(this.pending));
    this.pending = [];
    this.pendingBytes = 0;
  }

  // The whole file has arrived (a 0-byte file once its empty record opened).
  full() {
    return this.size === 0 ? this.empty : this.got >= this.size;
  }

  blob() {
    this.fold();
    return new Blob(this.blobs);
  }
}
