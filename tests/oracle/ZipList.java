// Lists archives as the JVM sees them: for each file given (with the number
// of bytes to read from each entry), whether java.util.zip.ZipFile opens it,
// and then every entry in enumeration order with the bytes the JVM reads
// from it (a count and their CRC-32) or the fact that reading failed.
//
// Usage: java ZipList <file> <read-limit> [<file> <read-limit> ...]
// Output per file, one line each:
//   ARCHIVE <name>
//   ENTRY <name as hex UTF-8> DATA <bytes> <crc32 hex> | ENTRY <hex> UNREADABLE
//   OPENED | REFUSED <reason>
import java.io.File;
import java.io.InputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.List;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

public class ZipList {
    private static String hex(byte[] bytes) {
        StringBuilder sb = new StringBuilder();
        for (byte b : bytes) sb.append(String.format("%02x", b & 0xff));
        return sb.length() == 0 ? "-" : sb.toString();
    }

    public static void main(String[] args) throws Exception {
        PrintStream out = new PrintStream(System.out, false, "UTF-8");
        for (int a = 0; a + 1 < args.length; a += 2) {
            File file = new File(args[a]);
            int limit = Integer.parseInt(args[a + 1]);
            byte[] buf = new byte[Math.max(limit, 1)];
            out.println("ARCHIVE " + file.getName());
            List<String> lines = new ArrayList<>();
            try (ZipFile zip = new ZipFile(file)) {
                Enumeration<? extends ZipEntry> en = zip.entries();
                while (en.hasMoreElements()) {
                    ZipEntry e = en.nextElement();
                    String line = "ENTRY " + hex(e.getName().getBytes(StandardCharsets.UTF_8));
                    try (InputStream in = zip.getInputStream(e)) {
                        int n = 0;
                        while (n < limit) {
                            int r = in.read(buf, n, limit - n);
                            if (r < 0) break;
                            n += r;
                        }
                        CRC32 crc = new CRC32();
                        crc.update(buf, 0, n);
                        line += " DATA " + n + " " + Long.toHexString(crc.getValue());
                    } catch (Exception ex) {
                        line += " UNREADABLE";
                    }
                    lines.add(line);
                }
                for (String line : lines) out.println(line);
                out.println("OPENED");
            } catch (Exception ex) {
                out.println("REFUSED " + ex.toString().replace('\n', ' '));
            }
        }
        out.flush();
    }
}
