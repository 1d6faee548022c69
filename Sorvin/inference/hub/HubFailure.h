#pragma once

#include "platform/Result.h"

#include <QString>

namespace sorvin::inference::hub {

// Why a transfer from the model server failed, as a value: the one place that turns it into
// words a user knows is `plainText`. What the user cannot act on (the repository, the file, the
// listing's fault) goes to the log instead; `Error::code` of a hub error is its kind.
struct HubFailure {
    enum class Kind {
        refused = 1,    // the server answered with an HTTP error status
        unreachable,    // no connection (no network, unknown host, refused, TLS)
        stalled,        // no data for a while
        brokenOff,      // the connection ended before the file did
        tooSlow,        // below the rate floor for a whole window
        unusable,       // a listing or a file that is not what the server promised
        damaged,        // a file whose checksum does not match
        cancelled,
    };

    Kind kind = Kind::unusable;
    int httpStatus = 0;      // refused
    QString systemText;      // unreachable: the network's own words ("Host huggingface.co not found")
    int stallSeconds = 0;    // stalled
    double floorKBps = 0;    // tooSlow
    double windowSeconds = 0;

    static HubFailure refusedWith(int status) { return {Kind::refused, status}; }
    static HubFailure of(Kind kind) { return {kind}; }
};

// The failure in plain words: "The model server did not answer (HTTP 503); try again later."
QString plainText(const HubFailure &failure);

// The failure as an error value: its plain text, domain "hub", the kind as its code.
Error toError(const HubFailure &failure);

// What a finished network reply's status and error code (QNetworkReply::NetworkError) mean: the
// HTTP status when the server refused, else what happened to the connection; never "HTTP 200"
// for a transfer that broke.
HubFailure transferFailure(int httpStatus, int networkError, const QString &errorString, int stallSeconds);

}  // namespace sorvin::inference::hub
