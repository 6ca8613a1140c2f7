#pragma once
// The address of a past programme of a channel (catch-up): made from the
// channel's live address and what its list says about playing its past
// (catalogue/CatchUp.h), for one programme at one present time. A pure
// function: no network, no clock of its own.
//
// The forms, by the list's catch-up mode:
// - "default": the list's template (catchup-source) is the address, with
//   its placeholders filled in (below);
// - "append": the filled template is put after the channel's address;
// - "shift": "utc=START&lutc=NOW" is put after the channel's address,
//   after "?" or, when it has a query already, "&";
// - "flussonic" (and "fs"): a stream ".../NAME.m3u8" becomes
//   ".../NAME-START-DURATION.m3u8" and ".../mpegts" becomes
//   ".../timeshift_abs-START.ts", the query kept;
// - "xc": "http://host/live/user/pass/ID.ext" (or without "live/")
//   becomes "http://host/timeshift/user/pass/MINUTES/YYYY-MM-DD:HH-MM/ID.ext".
//
// The placeholders of a template, every time in whole seconds since 1970
// (UTC): {utc}, {start} and ${start} the programme's start; {end},
// ${end} and {utcend} its end; {duration} its length in seconds;
// {offset} and ${offset} how long ago it started; {lutc} and ${timestamp}
// now; {Y} {m} {d} {H} {M} {S} the start's year, month, day, hour, minute
// and second (UTC, two digits but the year's four). Anything else in the
// template stays as it is.
//
// START and NOW above are the programme's start and the present time, and
// DURATION its length, in seconds; MINUTES its length in minutes, rounded
// up. The times in an xc address are UTC.

#include <cstdint>
#include <optional>
#include <string>

#include "catalogue/CatchUp.h"

// The programme's address, or nothing: for a programme that has not begun
// (start not before now), one further back than the list's days allow,
// one without a length, a mode this player does not know, a template the
// mode needs but the list left empty, or a channel address whose shape
// the mode cannot rewrite.
std::optional<std::string> catchUpAddress(const std::string& channelAddress, const cCatchUp& catchUp,
                                          int64_t startUtc, int64_t stopUtc, int64_t nowUtc);

// True when the channel's list lets its programme of that start be played
// from its start at nowUtc (the same limits as above, without making the
// address).
bool canCatchUp(const cCatchUp& catchUp, int64_t startUtc, int64_t stopUtc, int64_t nowUtc);
