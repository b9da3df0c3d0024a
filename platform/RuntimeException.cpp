/*
 * Keeps the message twice: as UTF-8 for what() and as the QString that Message() returns.
 */
#include "RuntimeException.h"

RuntimeException::RuntimeException(const QString &message, int errorNumber)
    : std::runtime_error(message.toStdString()), mMessage(message), mErrorNumber(errorNumber)
{
}
