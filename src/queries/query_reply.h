// The reply packers of the queries: made by InitHQScan (versions 1 and 33), freed by
// ReleaseHQScan, and the one chosen for the current query. Used by one query at a time
// (DemandStock holds its own mutex).
#ifndef MDLINK_SRC_QUERIES_QUERY_REPLY_H
#define MDLINK_SRC_QUERIES_QUERY_REPLY_H

#include "../../host/msgbus/msgbus.h"

extern IPacker* g_p397ErrorV1Packer;
extern IPacker* g_p33ReplyPacker;
extern IPacker* g_pReplyPacker;
extern IPacker*& g_pReply389Packer;

// Chooses the reply packer of a query's version (1, or 33 for any other) as g_pReplyPacker;
// NULL when it was not made.
IPacker* SelectReplyPacker(int version);

// Packs the error reply into a reply packer: error_no and error_info.
void PackErrorReply(IPacker* packer, int errorNo, const char* text);

// The reply's bytes (owned by the packer until its next reply), its length in *length.
const char* ReplyBytes(IPacker* packer, int* length);

// Releases the reply packers and leaves none chosen, as the library loads. For the tests,
// with no plug-in thread running.
void ResetQueryProcessValues();

#endif  // MDLINK_SRC_QUERIES_QUERY_REPLY_H
