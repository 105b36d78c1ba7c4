// Placeholder until msgbus is built.
#include "msgbus.h"

extern "C" {
IPacker* MDCALL NewPacker(int) {
    return nullptr;
}
IEsbMessage* MDCALL NewESBMessage(int) {
    return nullptr;
}
void MDCALL MsgbusFailPacker(int, int) {}
void MDCALL MsgbusFailEsb(int, int) {}
int MDCALL MsgbusLivePackers() {
    return 0;
}
int MDCALL MsgbusLiveMessages() {
    return 0;
}
int MDCALL MsgbusPackerCalls() {
    return 0;
}
int MDCALL MsgbusEsbCalls() {
    return 0;
}
}
