// The dashboard's main flows in Firefox ESR, at a LAN address.
import { engineFlows } from './lib/engines/flows.mjs';

engineFlows('firefox');
