// The dashboard's main flows in WebKitGTK, at a LAN address (what iPhones and iPads run).
import { engineFlows } from './lib/engines/flows.mjs';

engineFlows('webkit');
