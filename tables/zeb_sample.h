// The sampling context that every sampled table agent holds: it binds one
// table request to the managed elements and, at each sample, has the
// elements build their rows and hand them to the request's table object.
// The tables declare it; the managed elements implement it and install their
// implementation with zeb_SetSampleFactory when the agent loads.
#ifndef ZEB_TABLES_ZEB_SAMPLE_H_
#define ZEB_TABLES_ZEB_SAMPLE_H_

#include <memory>

class qnuvo;

// The kind of data a sample wants: one per sampled table, and 12 for the
// end-to-end data kept without a table.
enum SampleValues : int {
  SampleMsgSize = 0,
  SampleApMsgSz = 1,
  SampleMsgRate = 2,
  SampleSvcTime = 3,
  SampleTfcCnts = 4,
  SampleEteStatus = 5,
  SampleEteCompS = 6,
  SampleEteCompD = 7,
  SampleSvrStatus = 8,
  SampleAlerts = 9,
  SampleInflight = 10,
  SampleInstances = 11,
  SampleEteData = 12,
};

class zeb_Sample {
 public:
  virtual ~zeb_Sample() = default;

  // Binds the context to request (the table object, which receives the
  // rows) for data of kind: reads the request's ORIGINNODE and BUSFLOW
  // filters and attaches the elements it names (all when it names none).
  // On failure the context stays unbound. May be called again on an unbound
  // context.
  virtual void setSubnodes(qnuvo* request, SampleValues kind) = 0;
  // Has every attached element build its rows; 1 when any did, else 0.
  virtual int getSubnodeData() = 0;
  // Detaches every element; the context is unbound afterwards.
  virtual void resetSubnodes() = 0;
  // -1 while unbound, 0 when the request names no subnode (every element),
  // else the number of subnodes the request names.
  virtual int SubnodeCount() const = 0;
};

// Makes a new, unbound sampling context; null when none can be made.
using zeb_SampleFactory = std::unique_ptr<zeb_Sample> (*)();

// Installs the factory of the agents' sampling contexts; null removes it.
void zeb_SetSampleFactory(zeb_SampleFactory factory);

// A new sampling context from the installed factory; null when none is
// installed (an agent without context stays unbound and yields no rows).
std::unique_ptr<zeb_Sample> zeb_NewSample();

#endif  // ZEB_TABLES_ZEB_SAMPLE_H_
