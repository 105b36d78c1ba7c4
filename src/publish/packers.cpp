/*
 * Keeps the lifetime of packers and ESB messages and turns a filled pack into encoded bytes for
 * SendData. The Ensure functions create an object and take one reference only when the caller's
 * pointer is null; the Release functions drop that reference and null the pointer, so either kind
 * can be called again without harm.
 */
#include "packers.h"

#include "data_callback.h"

void ReleasePacker(IPacker*& packer) {
    if (packer == nullptr) return;
    const void* bytes = packer->PackBytes();
    if (bytes != nullptr) packer->FreeBytes(bytes);
    packer->DropRef();
    packer = nullptr;
}

void ReleaseEsb(IEsbMessage*& message) {
    if (message == nullptr) return;
    message->DropRef();
    message = nullptr;
}

bool EnsurePacker(IPacker*& packer, int version) {
    if (packer != nullptr) return true;
    packer = NewPacker(version);
    if (packer == nullptr) return false;
    packer->TakeRef();
    return true;
}

bool EnsureEsb(IEsbMessage*& message) {
    if (message != nullptr) return true;
    message = NewESBMessage(0);
    if (message == nullptr) return false;
    message->TakeRef();
    return true;
}

void DefineLayout(IPacker* packer, const LayoutField* fields, size_t count) {
    packer->OpenPack();
    for (size_t i = 0; i < count; ++i) packer->DefineField(fields[i].name, fields[i].type, 255, 4);
}

int PublishPack(IPacker* packer, IEsbMessage* message, int functionNo, int kind) {
    message->SetFunctionNo(0, functionNo);
    message->TagItem(8)->SetRawValue(packer->PackBytes(), packer->PackSize());
    // The rows go only after tag 8 has been given the pack's bytes, and before the encoding is
    // known to work: after a -1 the pack must be filled again.
    packer->ClearRows();
    int length = 0;
    const char* bytes = message->Encode(&length);
    if (bytes == nullptr) return -1;
    SendData(bytes, length, kind);
    return 0;
}
