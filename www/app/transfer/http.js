// Sending a sealed Blob to the host with upload progress (fetch reports none), registered
// with its transfer so a cancel can abort it.
import { S } from '../state.js';

// Resolves to {status, json} (status 0 for a network failure or an abort), never rejects.
// onProgress(sealed bytes sent so far) follows the upload.
export function sendBlob(tr, method, url, blob, onProgress) {
  return new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    const done = (status) => {
      const at = tr.xhrs.indexOf(xhr);
      if (at >= 0) tr.xhrs.splice(at, 1);
      let json;
      try {
        json = JSON.parse(xhr.responseText);
      } catch {
        json = null;
      }
      resolve({ status, json });
    };
    xhr.open(method, url);
    if (S.token) xhr.setRequestHeader('X-KX-Token', S.token);
    xhr.setRequestHeader('Content-Type', 'application/octet-stream');
    if (onProgress) xhr.upload.onprogress = (ev) => onProgress(ev.loaded);
    xhr.onload = () => done(xhr.status);
    xhr.onerror = () => done(0);
    xhr.onabort = () => done(0);
    xhr.ontimeout = () => done(0);
    tr.xhrs.push(xhr);
    xhr.send(blob);
  });
}
