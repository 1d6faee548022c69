/*
 * Turns a failed download into a HubFailure and that into a sentence for the user. transferFailure
 * sorts a finished reply's HTTP status and network error into a kind, plainText words each kind,
 * and toError wraps the words in an Error. The functions keep no state between calls.
 */
#include "inference/hub/HubFailure.h"

#include <QNetworkReply>

namespace sorvin::inference::hub {

namespace {

// Statuses without a branch of their own, such as 403 or an unfollowed 302, get the last sentence.
QString refusalText(int status)
{
    if (status >= 500)
        return QStringLiteral("The model server did not answer (HTTP %1); try again later.").arg(status);
    if (status == 429)
        return QStringLiteral("The model server is busy (HTTP 429); try again later.");
    if (status == 404 || status == 410)
        return QStringLiteral("The model server does not have this model (HTTP %1).").arg(status);
    return QStringLiteral("The model server refused the download (HTTP %1).").arg(status);
}

}  // namespace

QString plainText(const HubFailure &f)
{
    using K = HubFailure::Kind;
    switch (f.kind) {
    case K::refused:
        return refusalText(f.httpStatus);
    case K::unreachable:
        return f.systemText.isEmpty()
                   ? QStringLiteral("The model server could not be reached; check that this computer is online.")
                   : QStringLiteral("The model server could not be reached (%1); check that this computer is online.")
                         .arg(f.systemText);
    case K::stalled:
        return QStringLiteral("The connection to the model server stalled (no data for %1 seconds); try again later.")
            .arg(f.stallSeconds);
    case K::brokenOff:
        return QStringLiteral("The connection to the model server broke off; try again to go on where it stopped.");
    case K::tooSlow:
        // Up to three significant digits without trailing zeros: 8.0 reads "8", 0.25 stays "0.25".
        return QStringLiteral("The connection stayed below %1 KB/s for %2 seconds, too slow to finish; try again later.")
            .arg(f.floorKBps, 0, 'g', 3)
            .arg(f.windowSeconds, 0, 'g', 3);
    case K::unusable:
        return QStringLiteral("The model server sent something other than the model; try again later.");
    case K::damaged:
        return QStringLiteral("A model file arrived damaged; try again.");
    case K::cancelled:
        return QStringLiteral("The download was cancelled.");
    }
    // Reached only when kind holds a value outside the cases; without a default label, compilers
    // can warn about an unhandled enumerator.
    return QStringLiteral("The download failed.");
}

Error toError(const HubFailure &failure)
{
    // The error code is the enumerator's number, so reordering Kind changes the codes.
    return Error::make(plainText(failure), QStringLiteral("hub"), int(failure.kind));
}

HubFailure transferFailure(int httpStatus, int networkError, const QString &errorString, int stallSeconds)
{
    // The status goes first because Qt also reports HTTP errors as network errors: a 404 would
    // otherwise fall to the default branch and read as unreachable. A 200 cut off midway passes on
    // to the switch.
    if (httpStatus >= 300)
        return HubFailure::refusedWith(httpStatus);
    HubFailure f;
    switch (QNetworkReply::NetworkError(networkError)) {
    // A user's cancel that aborts the reply gives this same code, so callers must tell it apart
    // beforehand; this function never picks Kind::cancelled itself.
    case QNetworkReply::OperationCanceledError:  // the transfer timeout aborts the reply
    case QNetworkReply::TimeoutError:
        f.kind = HubFailure::Kind::stalled;
        f.stallSeconds = stallSeconds;
        return f;
    case QNetworkReply::RemoteHostClosedError:
        f.kind = HubFailure::Kind::brokenOff;
        return f;
    default:
        f.kind = HubFailure::Kind::unreachable;
        f.systemText = errorString;
        return f;
    }
}

}  // namespace sorvin::inference::hub
