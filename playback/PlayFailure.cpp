/*
 * Turns a fetch failure into a play failure record and gives the log names of a failure's step and
 * kind. playFailureOfFetch keeps the caller's step and sorts the fetch reason into a kind. The two
 * name functions return fixed text, or "?" for a value their switch does not list.
 */
#include "playback/PlayFailure.h"

#include "fetch/Fetch.h"

sPlayFailure playFailureOfFetch(const cFetchFailure& failure, sPlayFailure::eStep step)
{
    // Only step, kind and, for a status failure, httpStatus are set here; other fields keep
    // sPlayFailure's defaults.
    sPlayFailure result;
    result.step = step;
    switch (failure.reason()) {
    case cFetchFailure::ReasonHostUnknown:
        result.kind = sPlayFailure::KindHostUnknown;
        break;
    case cFetchFailure::ReasonRefused:
        result.kind = sPlayFailure::KindRefused;
        break;
    case cFetchFailure::ReasonNoAnswer:
        result.kind = sPlayFailure::KindNoAnswer;
        break;
    case cFetchFailure::ReasonStatus:
        result.kind = sPlayFailure::KindHttpStatus;
        // The status code is kept only for this reason: a 404 answer gives KindHttpStatus with
        // httpStatus 404.
        result.httpStatus = failure.status();
        break;
    case cFetchFailure::ReasonSecure:
        result.kind = sPlayFailure::KindSecureConnection;
        break;
    // An over-cap body and any other cause both become KindNotOpened, so the two cannot be told
    // apart afterwards.
    case cFetchFailure::ReasonTooLarge:
    case cFetchFailure::ReasonOther:
        result.kind = sPlayFailure::KindNotOpened;
        break;
    }
    return result;
}

const char* playFailureStepName(sPlayFailure::eStep step)
{
    switch (step) {
    case sPlayFailure::StepPlaylist:
        return "playlist";
    case sPlayFailure::StepAddress:
        return "address";
    case sPlayFailure::StepMediaGraph:
        return "media graph";
    case sPlayFailure::StepConnect:
        return "connect";
    case sPlayFailure::StepStreams:
        return "streams";
    case sPlayFailure::StepStart:
        return "start";
    case sPlayFailure::StepPlaying:
        return "playing";
    }
    // Reached only for a value outside the listed steps, such as one cast from an out-of-range
    // integer.
    return "?";
}

const char* playFailureKindName(sPlayFailure::eKind kind)
{
    switch (kind) {
    case sPlayFailure::KindNotOpened:
        return "not opened";
    case sPlayFailure::KindHostUnknown:
        return "host unknown";
    case sPlayFailure::KindRefused:
        return "refused";
    case sPlayFailure::KindNoAnswer:
        return "no answer";
    case sPlayFailure::KindHttpStatus:
        return "HTTP status";
    case sPlayFailure::KindSecureConnection:
        return "secure connection";
    case sPlayFailure::KindNotAllowed:
        return "not allowed";
    case sPlayFailure::KindUnsupportedFormat:
        return "unsupported format";
    case sPlayFailure::KindStreamEnded:
        return "stream ended";
    }
    return "?";
}
