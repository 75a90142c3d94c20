// Only reaches the dashboard, for tests of the window around it.

import { acceptAgreement, run } from './drive.js';

run('idle', acceptAgreement);
