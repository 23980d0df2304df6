// Java's two ZIP readers and its writer, for the interop tests:
//   java ZipPeer.java zipfile ARCHIVE   entries through java.util.zip.ZipFile
//   java ZipPeer.java stream ARCHIVE    entries through ZipInputStream
//   java ZipPeer.java write ARCHIVE NAME FILE ...   ZipOutputStream (data
//       descriptors, bit 11); a NAME ending in "/" is a folder, its FILE "-"
// Each entry read prints a line: its name's UTF-8 bytes in hex, a tab, the
// CRC-32 of the bytes read, in hex.
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Enumeration;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipInputStream;
import java.util.zip.ZipOutputStream;

public class ZipPeer {
    static void print(String name, InputStream in) throws Exception {
        CRC32 crc = new CRC32();
        byte[] buffer = new byte[65536];
        for (int n; (n = in.read(buffer)) > 0;) crc.update(buffer, 0, n);
        StringBuilder hex = new StringBuilder();
        for (byte b : name.getBytes(StandardCharsets.UTF_8)) hex.append(String.format("%02x", b & 0xFF));
        System.out.println(hex + "\t" + Long.toHexString(crc.getValue()));
    }

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "zipfile":
                try (ZipFile zip = new ZipFile(args[1])) {
                    for (Enumeration<? extends ZipEntry> e = zip.entries(); e.hasMoreElements();) {
                        ZipEntry entry = e.nextElement();
                        try (InputStream in = zip.getInputStream(entry)) { print(entry.getName(), in); }
                    }
                }
                break;
            case "stream":
                try (ZipInputStream zip = new ZipInputStream(new FileInputStream(args[1]))) {
                    for (ZipEntry entry; (entry = zip.getNextEntry()) != null;) print(entry.getName(), zip);
                }
                break;
            case "write":
                try (ZipOutputStream zip = new ZipOutputStream(new FileOutputStream(args[1]))) {
                    for (int i = 2; i + 1 < args.length; i += 2) {
                        zip.putNextEntry(new ZipEntry(args[i]));
                        if (!args[i].endsWith("/")) zip.write(Files.readAllBytes(Path.of(args[i + 1])));
                        zip.closeEntry();
                    }
                }
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
    }
}
