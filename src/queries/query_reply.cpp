/*
 * Keeps one reply packer per version and the current choice between them; a query selects first,
 * then packs a reply, then takes its bytes.
 */
#include "query_reply.h"

#include "../publish/packers.h"

IPacker* g_p397ErrorV1Packer = nullptr;
IPacker* g_p33ReplyPacker = nullptr;
IPacker* g_pReplyPacker = nullptr;
// A reference to the same pointer, so query 389 follows whatever SelectReplyPacker chose last.
IPacker*& g_pReply389Packer = g_pReplyPacker;

IPacker* SelectReplyPacker(int version) {
    g_pReplyPacker = version == 1 ? g_p397ErrorV1Packer : g_p33ReplyPacker;
    return g_pReplyPacker;
}

void PackErrorReply(IPacker* packer, int errorNo, const char* text) {
    packer->OpenPack();
    packer->DefineField("error_no", 'S', 255, 4);
    packer->DefineField("error_info", 'S', 255, 4);
    packer->PutInt(errorNo);
    packer->PutString(text);
    packer->ClosePack();
}

const char* ReplyBytes(IPacker* packer, int* length) {
    *length = packer->PackSize();
    return static_cast<const char*>(packer->PackBytes());
}

void ResetQueryProcessValues() {
    ReleasePacker(g_p397ErrorV1Packer);
    ReleasePacker(g_p33ReplyPacker);
    // This pointer only borrows one of the two packers above, so it is cleared, not released.
    g_pReplyPacker = nullptr;
}
