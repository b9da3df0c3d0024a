#pragma once
// The runtime-exception family that the program's operations raise. Each carries a message and,
// where the failure came from the operating system, its error number.
#include <QString>
#include <stdexcept>

class RuntimeException : public std::runtime_error
{
public:
    explicit RuntimeException(const QString &message, int errorNumber = 0);

    QString Message() const { return mMessage; }
    int ErrorNumber() const { return mErrorNumber; }

private:
    QString mMessage;
    int mErrorNumber;
};

// A value that had to be there was missing (no file item, no object).
class NilObjectException : public RuntimeException
{
public:
    using RuntimeException::RuntimeException;
};

class OutOfBoundsException : public RuntimeException
{
public:
    using RuntimeException::RuntimeException;
};

// A file or stream could not be opened, read or written.
class IOException : public RuntimeException
{
public:
    using RuntimeException::RuntimeException;
};

class JSONException : public RuntimeException
{
public:
    using RuntimeException::RuntimeException;
};

class IllegalCastException : public RuntimeException
{
public:
    using RuntimeException::RuntimeException;
};

class RegExException : public RuntimeException
{
public:
    using RuntimeException::RuntimeException;
};
