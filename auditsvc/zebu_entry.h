// What each audit plug-in supplies to the shared entry points: its writer
// and the medium its configuration requires.
#ifndef ZEB_AUDITSVC_ZEBU_ENTRY_H_
#define ZEB_AUDITSVC_ZEBU_ENTRY_H_

class zebuInlineService;

// A new writer of the plug-in's kind, or null when memory runs out.
zebuInlineService* zebuNewService();

// 'f' for the file plug-in, 'q' for the queue plug-in.
extern const char zebuMedium;

#endif  // ZEB_AUDITSVC_ZEBU_ENTRY_H_
