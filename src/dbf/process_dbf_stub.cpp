// Placeholder bodies until the DBF reader is built.
#include <cstring>

#include "process_dbf.h"

// Each operation with a status result returns a negative code and changes no member, so the object
// stays inactive and at end of file, as set here.
CProcessDBF::CProcessDBF()
    : m_iFieldCount(0),
      m_pRecord(nullptr),
      m_nRecordBufSize(0),
      m_iCurRecord(0),
      m_bActive(false),
      m_bEof(true),
      m_nLastError(0) {
    memset(m_szFileName, 0, sizeof(m_szFileName));
    memset(&m_stHead, 0, sizeof(m_stHead));
}
CProcessDBF::~CProcessDBF() {}
int CProcessDBF::Open(const char*) {
    return -1;
}
void CProcessDBF::Close() {}
int CProcessDBF::ReadHead() {
    return -2;
}
// Non-null even though ReadHead fails, so the pointer says nothing about success; it points into
// this object and dies with it.
DbfHead* CProcessDBF::GetHead() {
    return &m_stHead;
}
int CProcessDBF::GoRecord(int) {
    return -1;
}
int CProcessDBF::ReadRecord(int) {
    return -1;
}
// The output buffer is left unwritten, so callers must check the result before reading it.
int CProcessDBF::GetFieldValue(const char*, char*, int) {
    return -1;
}
int CProcessDBF::Skip() {
    return -1;
}
int CProcessDBF::SelectData(int, int) {
    return -1;
}
const char* CProcessDBF::GetRecordBuffer() const {
    return nullptr;
}
