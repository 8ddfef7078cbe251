// The dashboard's main flows in Chromium, at a LAN address and on loopback (WebCrypto).
import { engineFlows } from './lib/engines/flows.mjs';

engineFlows('chromium', { withLoopback: true });
