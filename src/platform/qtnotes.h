// SPDX-License-Identifier: MIT
#pragma once

// Keeps notes about Qt's own bookkeeping off standard error, where --once and
// --headless users read what went wrong; every other message passes on to
// the handler that was in place. Once per process; later calls do nothing.
void keepQtBookkeepingNotesOff();
