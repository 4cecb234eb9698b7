/*
 * Exercises CFile, the program's file class, through TempDir, WriteBytes and ReadBytes. One group
 * of cases covers opening: an opening that does not share holds its file against every other
 * opening, whether by the same name or by a link. Readers opened with shareDenyWrite admit each
 * other but keep writers out, and only regular files open. Another group covers data: exact reads
 * and ranged copies throw CFileException naming the path, and a copy can report each piece it
 * writes. A third covers Probe, and the last covers temporary files that PlaceAt later gives a
 * name or reports as NameTaken or NameChanged.
 */
#include "classlib/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/image/test_files.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using tarn::Bytes;
using tarn::test::ReadBytes;
using tarn::test::TempDir;
using tarn::test::WriteBytes;

// The second opening fails both for reading and for create-and-write, and the check after Close
// shows that the refused create left the three bytes in place.
TEST(ExclusiveFile, OneOpeningHoldsThePathAgainstAllOthers) {
  TempDir dir;
  const std::string path = dir / "f.bin";
  WriteBytes(path, {1, 2, 3});
  CFile first, second;
  ASSERT_TRUE(first.Open(path.c_str(), CFile::modeRead));
  EXPECT_FALSE(second.Open(path.c_str(), CFile::modeRead));
  EXPECT_FALSE(second.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
  EXPECT_FALSE(second.IsOpen());
  first.Close();
  EXPECT_EQ(ReadBytes(path), Bytes({1, 2, 3})) << "a failed opening for writing truncates nothing";
  EXPECT_TRUE(second.Open(path.c_str(), CFile::modeRead));
}

#ifndef _WIN32
// Readers that share let each other in and keep writers and unshared
// openings out; an unshared opening keeps them out in turn.
TEST(SharedFile, ReadersShareAndNoWriterGetsIn) {
  TempDir dir;
  const std::string path = dir / "f.bin";
  WriteBytes(path, {1, 2, 3});
  // A read opening that shares with other readers; a plain modeRead opening, like the one in the
  // second half, shares with none.
  const unsigned shared = CFile::modeRead | CFile::shareDenyWrite;
  CFile first, second, other;
  ASSERT_TRUE(first.Open(path.c_str(), shared));
  ASSERT_TRUE(second.Open(path.c_str(), shared));
  // Identity is equal because both openings reach the same file, which the next read confirms with
  // its first byte, 1.
  EXPECT_TRUE(first.Identity() == second.Identity());
  uint8_t byte = 0;
  EXPECT_EQ(second.Read(&byte, 1), 1u);
  EXPECT_EQ(byte, 1);
  std::string why;
  EXPECT_FALSE(other.Open(path.c_str(), CFile::modeWrite, &why));
  EXPECT_EQ(why, kFileInUse);
  EXPECT_FALSE(other.Open(path.c_str(), CFile::modeRead, &why)) << "an unshared reader";
  // Probe reports InUse while only shared readers hold the file, just as it does for an unshared
  // holder in the Probe test.
  EXPECT_EQ(CFile::Probe(path.c_str()).kind, CPathProbe::InUse) << "the output's probe still sees it";
  first.Close();
  second.Close();

  // The roles are now reversed: an unshared reader holds the file, so the shared opening is
  // refused with the same reason until it closes.
  ASSERT_TRUE(first.Open(path.c_str(), CFile::modeRead));
  EXPECT_FALSE(second.Open(path.c_str(), shared, &why));
  EXPECT_EQ(why, kFileInUse);
  first.Close();
  EXPECT_TRUE(second.Open(path.c_str(), shared));
  EXPECT_EQ(ReadBytes(path), Bytes({1, 2, 3}));
}

// The hold goes with the file rather than its name: neither the symbolic link nor the hard link
// gets in, and the refused create-and-write through the hard link leaves the byte 9 untouched.
TEST(ExclusiveFile, LinksNameTheSameHeldFile) {
  TempDir dir;
  const std::string path = dir / "f.bin", soft = dir / "soft", hard = dir / "hard";
  WriteBytes(path, {9});
  ASSERT_EQ(symlink(path.c_str(), soft.c_str()), 0);
  ASSERT_EQ(link(path.c_str(), hard.c_str()), 0);
  CFile holder, other;
  ASSERT_TRUE(holder.Open(path.c_str(), CFile::modeRead));
  EXPECT_FALSE(other.Open(soft.c_str(), CFile::modeRead));
  EXPECT_FALSE(other.Open(hard.c_str(), CFile::modeCreate | CFile::modeWrite));
  EXPECT_EQ(ReadBytes(path), Bytes({9}));
}

TEST(ExclusiveFile, OnlyRegularFilesOpen) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  CFile file;
  std::string error;
  // A FIFO with no writer would normally block a read opening; this one returns false at once.
  EXPECT_FALSE(file.Open(fifo.c_str(), CFile::modeRead, &error)) << "and does not wait for a writer";
  EXPECT_FALSE(file.Open(dir.path().string().c_str(), CFile::modeRead, &error));
  // error holds the reason from the directory attempt, the later of the two, as the system words
  // it for EISDIR.
  EXPECT_EQ(error, std::strerror(EISDIR)) << "the system's reason";
}

TEST(ExclusiveFile, FinalPathFollowsASymbolicLink) {
  TempDir dir;
  const std::string path = dir / "real", soft = dir / "soft";
  WriteBytes(path, {1});
  ASSERT_EQ(symlink(path.c_str(), soft.c_str()), 0);
  EXPECT_EQ(std::string(CFile::FinalPath(soft.c_str())), std::string(CFile::FinalPath(path.c_str())));
  // The second check shows TempDir's paths already hold no links, so FinalPath gives them back
  // unchanged.
  EXPECT_EQ(std::string(CFile::FinalPath(path.c_str())), path);
}
#endif

TEST(ExclusiveFile, CreateNewRefusesAnExistingFile) {
  TempDir dir;
  const std::string path = dir / "f.bin";
  CFile file;
  ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreateNew | CFile::modeWrite));
  file.Close();
  // modeCreateNew succeeds only while nothing is at the path; the file made by the first opening
  // makes the second fail.
  EXPECT_FALSE(file.Open(path.c_str(), CFile::modeCreateNew | CFile::modeWrite));
}

TEST(FileData, ShortReadsAndCopiesThrowWithThePath) {
  TempDir dir;
  const std::string path = dir / "f.bin", copy = dir / "copy.bin";
  Bytes data(3000);
  // Byte i holds i mod 256, so any slip in a copied range changes the bytes that are compared.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  WriteBytes(path, data);
  CFile in, out;
  ASSERT_TRUE(in.Open(path.c_str(), CFile::modeRead));
  ASSERT_TRUE(out.Open(copy.c_str(), CFile::modeCreate | CFile::modeWrite));
  EXPECT_EQ(in.GetLength(), 3000u);
  // The arguments are source, source offset, length and destination offset: bytes 1000 to 2999
  // land at offset 0 of the copy.
  out.CopyFrom(in, 1000, 2000, 0);
  out.Close();
  EXPECT_EQ(ReadBytes(copy), Bytes(data.begin() + 1000, data.end()));

  uint8_t buffer[16];
  in.Seek(2990);
  try {
    // Only 10 of the 16 bytes remain after offset 2990, so the read throws instead of returning a
    // short count.
    in.ReadExactly(buffer, sizeof buffer);
    FAIL() << "a short read must throw";
  } catch (const CFileException& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot read " + path + ": the file became shorter while it was read");
  }
  ASSERT_TRUE(out.Open(copy.c_str(), CFile::modeCreate | CFile::modeWrite));
  // 2000 + 1001 reaches one byte past the 3000-byte source, so the copy throws.
  EXPECT_THROW(out.CopyFrom(in, 2000, 1001, 0), CFileException);
}

// One pass both copies and looks: every byte is shown once, in order, in
// pieces of the promised size, and lands at the position the copy began at,
// whether the copy goes through the page cache (a start off the 4 KiB
// boundary) or is written directly where the file system allows.
TEST(FileData, CopyShowsEveryPieceOnItsWay) {
  TempDir dir;
  const std::string path = dir / "f.bin", copy = dir / "copy.bin";
  Bytes data(2 * CFile::kCopyPiece + 0x123);
  // i * 7 alone repeats every 256 bytes; adding i / 256 makes each 256-byte run differ, so a piece
  // shifted by a multiple of 256 is still caught.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 256);
  WriteBytes(path, data);
  // 0x10 is off the 4 KiB boundary and 0x3000, which is 3 * 4096, is on it.
  for (const uint64_t start : {0x10, 0x3000}) {
    SCOPED_TRACE("copy to " + std::to_string(start));
    CFile in, out;
    ASSERT_TRUE(in.Open(path.c_str(), CFile::modeRead));
    ASSERT_TRUE(out.Open(copy.c_str(), CFile::modeCreate | CFile::modeWrite));

    Bytes seen;
    std::vector<size_t> sizes;
    // Starting at offset 3 leaves 2 * kCopyPiece + 0x120 bytes, so the callback sees two full
    // pieces and then 0x120.
    out.CopyFrom(in, 3, data.size() - 3, start, [&](const uint8_t* piece, size_t size) {
      seen.insert(seen.end(), piece, piece + size);
      sizes.push_back(size);
    });
    const uint8_t after = 0xA5;
    out.Write(&after, 1);  // where the copy ended, and through the cache again
    out.Flush();
    out.Close();

    const Bytes copied(data.begin() + 3, data.end());
    EXPECT_TRUE(seen == copied);
    EXPECT_EQ(sizes, (std::vector<size_t>{CFile::kCopyPiece, CFile::kCopyPiece, 0x120}));
    // The bytes before the copy's start read back as zeros, then come the copied bytes, then the
    // single byte written after the copy.
    Bytes want(start, 0);
    want.insert(want.end(), copied.begin(), copied.end());
    want.push_back(after);
    EXPECT_TRUE(ReadBytes(copy) == want);
  }
}

TEST(PathProbe, TellsAFileFromNothingAndFromAHeldFile) {
  TempDir dir;
  const std::string path = dir / "f.bin";
  EXPECT_EQ(CFile::Probe(path.c_str()).kind, CPathProbe::Absent);
  // A path whose folder is missing is also Absent, while a directory is Other.
  EXPECT_EQ(CFile::Probe((dir / "no/f.bin").c_str()).kind, CPathProbe::Absent);
  EXPECT_EQ(CFile::Probe(dir.path().string().c_str()).kind, CPathProbe::Other);

  WriteBytes(path, {1});
  CFile holder;
  ASSERT_TRUE(holder.Open(path.c_str(), CFile::modeRead));
  const CFileId id = holder.Identity();
  EXPECT_EQ(CFile::Probe(path.c_str()).kind, CPathProbe::InUse);
  std::string why;
  EXPECT_FALSE(CFile().Open(path.c_str(), CFile::modeRead, &why));
  EXPECT_EQ(why, kFileInUse);
  holder.Close();
  const CPathProbe found = CFile::Probe(path.c_str());
  EXPECT_EQ(found.kind, CPathProbe::File);
  // Once the holder has closed, the probe sees a plain File with the same identity the open handle
  // reported.
  EXPECT_TRUE(found.id == id);
  EXPECT_EQ(ReadBytes(path), Bytes({1})) << "looking changes nothing";
}

// The new file has no name anyone could open or that could be left behind
// until it is placed (Windows: a hidden one, removed when it is given up).
TEST(TemporaryFile, IsGoneWhenGivenUp) {
  TempDir dir;
  const std::string path = dir / "out.rom";
  CFile file;
  // OpenTemporary is given the name that a later PlaceAt would use, but it does not take that name
  // yet.
  ASSERT_TRUE(file.OpenTemporary(path.c_str(), nullptr));
  file.Write("new", 3);
  file.Close();
  // The file was closed without being placed, so nothing is left in the folder.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
  std::string why;
  // A missing folder makes OpenTemporary fail, and the reason is filled in.
  EXPECT_FALSE(file.OpenTemporary((dir / "no/out.rom").c_str(), &why));
  EXPECT_FALSE(why.empty());
}

TEST(TemporaryFile, TakesAFreeNameOnlyWhileItIsFree) {
  TempDir dir;
  const std::string path = dir / "out.rom";
  CFile file;
  ASSERT_TRUE(file.OpenTemporary(path.c_str(), nullptr));
  file.Write("new", 3);
  WriteBytes(path, {'o', 'l', 'd'});  // another run was quicker
  // The name was taken after OpenTemporary, so PlaceAt leaves the newer file alone; the temporary
  // stays open until Close and then leaves nothing behind.
  EXPECT_EQ(file.PlaceAt(path.c_str(), nullptr), CFile::Placed::NameTaken);
  file.Close();
  EXPECT_EQ(ReadBytes(path), Bytes({'o', 'l', 'd'}));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.rom"});

  ASSERT_TRUE(CFile::Remove(path.c_str()));
  ASSERT_TRUE(file.OpenTemporary(path.c_str(), nullptr));
  file.Write("new", 3);
  file.Flush();
  // On Done, PlaceAt also closes the file, as the next check shows.
  EXPECT_EQ(file.PlaceAt(path.c_str(), nullptr), CFile::Placed::Done);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadBytes(path), Bytes({'n', 'e', 'w'}));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.rom"});
}

TEST(TemporaryFile, ReplacesOnlyTheFileThatWasHeld) {
  TempDir dir;
  const std::string path = dir / "out.rom", other = dir / "other.rom";
  WriteBytes(path, {'o', 'l', 'd'});
  WriteBytes(other, {'o', 't', 'h'});
  CFile held, file;
  ASSERT_TRUE(held.Open(other.c_str(), CFile::modeWrite));
  ASSERT_TRUE(file.OpenTemporary(path.c_str(), nullptr));
  file.Write("new", 3);
  // held is open on other.rom, not on out.rom, so the file at the name is not the one held and
  // nothing is replaced.
  EXPECT_EQ(file.PlaceAt(path.c_str(), &held), CFile::Placed::NameChanged);
  file.Close();
  held.Close();
  EXPECT_EQ(ReadBytes(path), Bytes({'o', 'l', 'd'}));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"other.rom", "out.rom"}));

  // This time held is the file at the path; TakeAttributesOf and Flush come before PlaceAt, and on
  // Done held is closed as well.
  ASSERT_TRUE(held.Open(path.c_str(), CFile::modeWrite));
  ASSERT_TRUE(file.OpenTemporary(path.c_str(), nullptr));
  file.Write("new", 3);
  file.TakeAttributesOf(&held);
  file.Flush();
  EXPECT_EQ(file.PlaceAt(path.c_str(), &held), CFile::Placed::Done);
  EXPECT_FALSE(held.IsOpen());
  EXPECT_EQ(ReadBytes(path), Bytes({'n', 'e', 'w'}));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"other.rom", "out.rom"}));
}

// A batch: several temporaries pending at once, flushed together, then each
// placed on its own terms, and their folder flushed once.
TEST(TemporaryFile, ABatchIsFlushedTogetherAndPlacedOneByOne) {
  TempDir dir;
  const std::string a = dir / "a.rle", b = dir / "b.rle", c = dir / "c.rle";
  WriteBytes(c, {'o', 'l', 'd'});
  CFile held, files[3];
  ASSERT_TRUE(held.Open(c.c_str(), CFile::modeWrite));
  const std::string* paths[3] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(files[i].OpenTemporary(paths[i]->c_str(), nullptr));
    files[i].Write("new", 3);
  }
  // Only c had a file before, and only its temporary takes the held file's attributes, before the
  // single FlushAll.
  files[2].TakeAttributesOf(&held);
  CFile::FlushAll({&files[0], &files[1], &files[2]});
  // b's name is taken after the batch was flushed but before it was placed.
  WriteBytes(b, {'t', 'o', 'o', 'k'});  // another run was quicker for this one
  EXPECT_EQ(files[0].PlaceAt(a.c_str(), nullptr, nullptr, CFile::FolderFlush::Later), CFile::Placed::Done);
  EXPECT_EQ(files[1].PlaceAt(b.c_str(), nullptr, nullptr, CFile::FolderFlush::Later),
            CFile::Placed::NameTaken);
  // FolderFlush::Later defers the folder flush to the single FlushFolderOf call below, which
  // returns an empty string here.
  EXPECT_EQ(files[2].PlaceAt(c.c_str(), &held, nullptr, CFile::FolderFlush::Later), CFile::Placed::Done);
  // A temporary refused with NameTaken stays open, so it is closed by hand.
  files[1].Close();
  EXPECT_EQ(CFile::FlushFolderOf(a.c_str()), "");
  EXPECT_EQ(ReadBytes(a), Bytes({'n', 'e', 'w'}));
  EXPECT_EQ(ReadBytes(b), Bytes({'t', 'o', 'o', 'k'}));
  EXPECT_EQ(ReadBytes(c), Bytes({'n', 'e', 'w'}));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.rle", "b.rle", "c.rle"}));
}

// Names as a user types them, relative to the current folder.
TEST(TemporaryFile, PlacesThroughRelativeNames) {
  TempDir dir;
  struct InFolder {
    // was is a member with an initializer, so it records the old folder before this body changes
    // it; the destructor restores it even when an assertion returns early.
    explicit InFolder(const std::filesystem::path& p) { std::filesystem::current_path(p); }
    ~InFolder() { std::filesystem::current_path(was); }
    std::filesystem::path was = std::filesystem::current_path();
  } inDir(dir.path());
  WriteBytes("out.rom", {'o', 'l', 'd'});
  CFile held, file;
  ASSERT_TRUE(held.Open("out.rom", CFile::modeWrite));
  ASSERT_TRUE(file.OpenTemporary("out.rom", nullptr));
  file.Write("new", 3);
  file.Flush();
  EXPECT_EQ(file.PlaceAt("out.rom", &held), CFile::Placed::Done);
  ASSERT_TRUE(file.OpenTemporary("new.rom", nullptr));
  // A temporary placed without any writes still takes its relative name, so new.rom appears beside
  // out.rom.
  EXPECT_EQ(file.PlaceAt("new.rom", nullptr), CFile::Placed::Done);
  EXPECT_EQ(ReadBytes("out.rom"), Bytes({'n', 'e', 'w'}));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"new.rom", "out.rom"}));
}

}  // namespace
