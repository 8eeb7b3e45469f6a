// SPDX-License-Identifier: MIT
#pragma once

#include "simspendlog.h"

#include <QJsonObject>

// What the simulator really served over [from, to] (our clock, no skew), for
// a scenario to hold a client's figures against:
// - per source and per model (the labels the monitor gives them): requests,
//   prompt, completion, cached and total tokens and spend of the requests
//   whose final row ends in [from, to] and is logged by `now`; failed
//   requests count as requests with no tokens;
// - "outputRate": output tokens per second over the window as a client that
//   read every logged row would spread them, each request's completion
//   evenly over its output phase;
// - "trueOutputRate": the same over every request started by `now`, those
//   still running included.
// With byWritten, the requests are those whose final row was written (not
// ended) in [from, to]: what a client reading the log over that interval can
// have read of a proxy that writes in batches.
QJsonObject simTruth(SimSpendLog &log, Instant from, Instant to, Instant now, bool byWritten = false);
