/*
 * Copies the listener's settings into the server core's field by field, with two renamed on the
 * way (MaxClientRequestsPerMinute to MaxClientPerMinute, RequestIdleTime to IdleTime) and every
 * value passed unchanged, a MaxConnections of 0 included.
 */
#include "ListenerSettingsUnit.h"

TServerSettings ServerSettingsFor(const TListenerSettings &settings, std::string minuteShareOf)
{
    TServerSettings server;
    server.Address = settings.Address;
    server.AllowedClients = settings.AllowedClients;
    server.MaxConnections = settings.MaxConnections;
    server.MaxClientConnections = settings.MaxClientConnections;
    server.MaxClientPerMinute = settings.MaxClientRequestsPerMinute;
    server.MinuteShareOf = std::move(minuteShareOf);
    server.IdleTime = settings.RequestIdleTime;
    server.RequestTime = settings.RequestTime;
    server.Workers = settings.Workers;
    server.QueueLength = settings.QueueLength;
    server.Log = settings.Log;
    server.Fault = settings.Fault;
    server.AlivePeriod = settings.AlivePeriod;
    server.Alive = settings.Alive;
    return server;
}
