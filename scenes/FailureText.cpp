/*
 * Turns a playback failure into the text shown to the viewer. failureReasonText picks a word key
 * by the failure's kind and fills in the HTTP status or the missing format where the kind carries
 * one. channelFailureText puts the channel's name and that reason into the "play_failed" text.
 */
#include "scenes/FailureText.h"

#include "app/Words.h"
#include "kestrel/Exception.h"
#include "kestrel/Unicode.h"

std::string failureReasonText(const sPlayFailure& failure)
{
    switch (failure.kind) {
    case sPlayFailure::KindHostUnknown:
        return shownText(u"failure_host_unknown");
    case sPlayFailure::KindRefused:
        return shownText(u"failure_refused");
    case sPlayFailure::KindNoAnswer:
        return shownText(u"failure_no_answer");
    case sPlayFailure::KindHttpStatus:
        return shownTextFilled(u"failure_http_status", {std::to_string(failure.httpStatus)});
    case sPlayFailure::KindSecureConnection:
        return shownText(u"failure_secure_connection");
    case sPlayFailure::KindNotAllowed:
        return shownText(u"failure_not_allowed");
    case sPlayFailure::KindUnsupportedFormat:
        // A known format name says which format is missing; without one, the general
        // unsupported-format text is shown.
        return failure.format.empty() ? shownText(u"failure_unsupported_format")
                                      : shownTextFilled(u"failure_missing_format", {failure.format});
    case sPlayFailure::KindStreamEnded:
        return shownText(u"failure_stream_ended");
    case sPlayFailure::KindNotOpened:
        // KindNotOpened, and any kind value outside these cases, leaves the switch and gets the
        // "not opened" text below.
        break;
    }
    return shownText(u"failure_not_opened");
}

std::string channelFailureText(const sChannelFailure& failure)
{
    std::string channel;
    try {
        channel = kestrel::toUtf8(failure.channel);
    } catch (const kestrel::cException&) {
        // A name that is not well-formed text is left out rather than
        // stopping the toolkit's conversion.
    }
    return shownTextFilled(u"play_failed", {channel, failureReasonText(failure.failure)});
}
