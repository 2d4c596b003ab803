// Builds a printer in-process on a free loopback port with a private spool
// directory, and restores the process-wide settings afterwards.
#pragma once

#include <gtest/gtest.h>

#include "job.h"
#include "printer.h"
#include "process.h"
#include "server_settings.h"

namespace quillpost::test {

class PrinterFixture : public ::testing::Test {
 protected:
  void SetUp() override { spool_dir_ = MakeTempDir("qp-spool"); }
  void TearDown() override {
    printer_.reset();
    RemoveTree(spool_dir_);
    PAMService = nullptr;
    MaxVersion = 20;
    KeepFiles = false;
    Verbosity = 0;
    MaxJobKOctets = kDefaultMaxJobKOctets;
  }

  // Creates the printer from `attributes` (null: the built-in defaults for
  // `formats`).
  Printer& MakePrinter(const char* formats = "image/pwg-raster,image/urf",
                       ipp_t* attributes = nullptr);

  PrinterSettings settings_;
  std::string spool_dir_;
  int port_ = 0;
  PrinterPtr printer_;
};

}  // namespace quillpost::test
